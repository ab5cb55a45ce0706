// An X server of the test's own (Xvfb on a free display) and a client
// connection to it, on which a test plays the other desktop programs: a
// window manager's client list, a tray manager's selection and colours.
#pragma once

#include <QByteArray>
#include <QProcess>

#include <vector>

#include <xcb/xcb.h>

namespace testsupport {

class PrivateXServer {
public:
    ~PrivateXServer();

    // Starts the server on a free display, or on the given one, with the
    // given number of screens (the first 1280x1024, the others 1024x768);
    // false when Xvfb is missing or does not start.
    bool start(const QByteArray& display = {}, int screens = 1);
    void stop();

    QByteArray display() const { return display_; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    // The root window of a screen of the display (0 for none).
    xcb_window_t root(int screen) const;
    // The display name of one of its screens (":N.1").
    QByteArray screenDisplay(int screen) const;

    xcb_atom_t atom(const char* name);
    xcb_window_t window(uint16_t width, bool mapped);
    void destroy(xcb_window_t window);

    void setAtoms(xcb_window_t window, const char* property, std::vector<const char*> values);
    void setCardinals(xcb_window_t window, const char* property,
                      const std::vector<uint32_t>& values);
    // The 32-bit values of a property of any type (atoms, cardinals, hints).
    std::vector<uint32_t> values(xcb_window_t window, const char* property);
    void setClientList(const std::vector<xcb_window_t>& bottomToTop);
    void setClientList(xcb_window_t root, const std::vector<xcb_window_t>& bottomToTop);

    // Asks the window manager to change a client window, as a pager does: an
    // EWMH or ICCCM client message of the given type about window, sent to its root.
    void tellWindowManager(xcb_window_t window, const char* type, const std::vector<uint32_t>& data,
                           xcb_window_t root = 0);

    // Makes window the owner of selection; a tray manager then tells the
    // root window with a MANAGER message when announce is set.
    void own(const char* selection, xcb_window_t window, bool announce);

    // Waits until the server has handled every request sent so far.
    void sync();

private:
    QProcess server_;
    QByteArray display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

} // namespace testsupport
