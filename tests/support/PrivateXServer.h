// An X server of the test's own (Xvfb on a free display) and a client
// connection to it, on which a test plays the other desktop programs: a
// window manager's client list, a tray manager's selection and colours. It
// can also run real desktop programs (a compositing manager; window managers
// are tests/support/WindowManager.h), type on the keyboard and take pictures
// of the screen.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <xcb/xcb.h>

namespace testsupport {

class PrivateXServer {
public:
    ~PrivateXServer();

    // Starts the server on a free display, or on the given one, with the
    // given number of screens (the first 1280x1024 or of the given size, the
    // others 1024x768); false when Xvfb is missing or does not start.
    bool start(const QByteArray& display = {}, int screens = 1, const QSize& firstScreen = {});
    void stop();

    // Runs a desktop program on the server until it stops; false when the
    // program is missing or does not start.
    bool startProgram(const QString& program, const QStringList& arguments = {});
    // A compositing manager, once it owns the screen's compositor selection.
    bool startCompositor(const QString& program, const QStringList& arguments = {});
    // picom with the shadow rules of its sample configuration: every window
    // casts a shadow but those that name their frame extents.
    bool startShadowingCompositor();
    xcb_window_t selectionOwner(const char* selection);

    // The screen's pixels in area (as a compositing manager drew them, if one runs).
    QImage grab(const QRect& area);
    // Presses and releases the key that types keysym (through XTEST), with
    // Shift held down when asked.
    void typeKey(uint32_t keysym, bool shift = false);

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
    std::vector<std::unique_ptr<QProcess>> programs_;
    QTemporaryDir files_;
    QByteArray display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

} // namespace testsupport
