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

    // Starts the server on a free display, or on the given one; false when
    // Xvfb is missing or does not start.
    bool start(const QByteArray& display = {});
    void stop();

    QByteArray display() const { return display_; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name);
    xcb_window_t window(uint16_t width, bool mapped);
    void destroy(xcb_window_t window);

    void setAtoms(xcb_window_t window, const char* property, std::vector<const char*> values);
    void setCardinals(xcb_window_t window, const char* property,
                      const std::vector<uint32_t>& values);
    // The 32-bit values of a property of any type (atoms, cardinals, hints).
    std::vector<uint32_t> values(xcb_window_t window, const char* property);
    void setClientList(const std::vector<xcb_window_t>& bottomToTop);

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
