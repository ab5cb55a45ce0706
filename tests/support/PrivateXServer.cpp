#include "tests/support/PrivateXServer.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QStandardPaths>

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

using namespace std::chrono_literals;

PrivateXServer::~PrivateXServer() {
    stop();
}

bool PrivateXServer::start(const QByteArray& display, int screens, const QSize& firstScreen) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return false;
    QStringList arguments = {QStringLiteral("-nolisten"), QStringLiteral("tcp")};
    if (firstScreen.isValid())
        arguments << QStringLiteral("-screen") << QStringLiteral("0")
                  << QStringLiteral("%1x%2x24").arg(firstScreen.width()).arg(firstScreen.height());
    for (int screen = 1; screen < screens; ++screen)
        arguments << QStringLiteral("-screen") << QString::number(screen)
                  << QStringLiteral("1024x768x24");
    if (display.isEmpty()) {
        // -displayfd 1: the server picks a free display and prints its number.
        server_.start(xvfb,
                      QStringList{QStringLiteral("-displayfd"), QStringLiteral("1")} + arguments);
        if (!server_.waitForStarted(5000) || !waitUntil([&] { return server_.canReadLine(); }, 10s))
            return false;
        display_ = ":" + server_.readLine().trimmed();
    } else {
        display_ = display;
        server_.start(xvfb, QStringList{QString::fromLatin1(display)} + arguments);
        if (!server_.waitForStarted(5000))
            return false;
    }
    const bool connected = waitUntil(
        [&] {
            if (connection_)
                xcb_disconnect(connection_);
            connection_ = xcb_connect(display_.constData(), nullptr);
            return !xcb_connection_has_error(connection_);
        },
        10s);
    if (!connected)
        return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    return true;
}

void PrivateXServer::stop() {
    for (const std::unique_ptr<QProcess>& program : programs_) {
        program->terminate();
        if (!program->waitForFinished(5000))
            program->kill();
        program->waitForFinished(5000);
    }
    programs_.clear();
    if (connection_)
        xcb_disconnect(connection_);
    connection_ = nullptr;
    server_.terminate();
    server_.waitForFinished(5000);
}

xcb_atom_t PrivateXServer::atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t PrivateXServer::window(uint16_t width, bool mapped) {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, width, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (mapped)
        xcb_map_window(connection_, window);
    return window;
}

void PrivateXServer::destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
}

void PrivateXServer::setAtoms(xcb_window_t window, const char* property,
                              std::vector<const char*> values) {
    std::vector<xcb_atom_t> atoms;
    for (const char* value : values)
        atoms.push_back(atom(value));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM,
                        32, uint32_t(atoms.size()), atoms.data());
    sync();
}

void PrivateXServer::setCardinals(xcb_window_t window, const char* property,
                                  const std::vector<uint32_t>& values) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property),
                        XCB_ATOM_CARDINAL, 32, uint32_t(values.size()), values.data());
    sync();
}

std::vector<uint32_t> PrivateXServer::values(xcb_window_t window, const char* property) {
    auto* reply = xcb_get_property_reply(connection_,
                                         xcb_get_property(connection_, 0, window, atom(property),
                                                          XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                         nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

xcb_window_t PrivateXServer::root(int screen) const {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : 0;
}

QByteArray PrivateXServer::screenDisplay(int screen) const {
    return display_ + "." + QByteArray::number(screen);
}

void PrivateXServer::setClientList(const std::vector<xcb_window_t>& bottomToTop) {
    setClientList(root_, bottomToTop);
}

void PrivateXServer::setClientList(xcb_window_t root,
                                   const std::vector<xcb_window_t>& bottomToTop) {
    for (const char* property : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"})
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root, atom(property),
                            XCB_ATOM_WINDOW, 32, uint32_t(bottomToTop.size()), bottomToTop.data());
    sync();
}

void PrivateXServer::tellWindowManager(xcb_window_t window, const char* type,
                                       const std::vector<uint32_t>& data, xcb_window_t root) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    for (size_t i = 0; i < data.size() && i < 5; ++i)
        message.data.data32[i] = data[i];
    xcb_send_event(connection_, 0, root ? root : root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
}

void PrivateXServer::own(const char* selection, xcb_window_t window, bool announce) {
    const xcb_atom_t selectionAtom = atom(selection);
    xcb_set_selection_owner(connection_, window, selectionAtom, XCB_CURRENT_TIME);
    if (announce) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = root_;
        message.type = atom("MANAGER");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = selectionAtom;
        message.data.data32[2] = window;
        xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    sync();
}

bool PrivateXServer::startProgram(const QString& program, const QStringList& arguments) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty() || !connection_)
        return false;
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(path, arguments);
    if (!process->waitForStarted(5000))
        return false;
    programs_.push_back(std::move(process));
    return true;
}

bool PrivateXServer::startCompositor(const QString& program, const QStringList& arguments) {
    return startProgram(program, arguments) &&
           waitUntil([&] { return selectionOwner("_NET_WM_CM_S0") != XCB_NONE; }, 10s);
}

bool PrivateXServer::startShadowingCompositor() {
    const QString configuration = files_.filePath(QStringLiteral("picom.conf"));
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("shadow = true;\n"
               "shadow-radius = 7;\n"
               "shadow-offset-x = -7;\n"
               "shadow-offset-y = -7;\n"
               "shadow-exclude = [ \"name = 'Notification'\", \"_GTK_FRAME_EXTENTS@:c\" ];\n"
               // Xvfb has no vertical blank to wait for.
               "backend = \"xrender\";\n"
               "vsync = false;\n");
    file.close();
    return startCompositor(QStringLiteral("picom"), {QStringLiteral("--config"), configuration});
}

xcb_window_t PrivateXServer::selectionOwner(const char* selection) {
    auto* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atom(selection)), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
    std::free(reply);
    return owner;
}

QImage PrivateXServer::grab(const QRect& area) {
    auto* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(area.x()),
                      int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr);
    if (!reply)
        return {};
    // The 24-bit screen holds one pixel in 32 bits, blue first.
    const QImage image =
        QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
}

void PrivateXServer::typeKey(uint32_t keysym, bool shift) {
    const auto keycode = [&](uint32_t wanted) -> xcb_keycode_t {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
        xcb_keycode_t found = 0;
        if (reply) {
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
            for (int i = 0; i < count * reply->keysyms_per_keycode && !found; ++i)
                if (keysyms[i] == wanted)
                    found = xcb_keycode_t(setup->min_keycode + i / reply->keysyms_per_keycode);
        }
        std::free(reply);
        return found;
    };
    constexpr uint32_t kShiftL = 0xffe1;
    const xcb_keycode_t key = keycode(keysym);
    const xcb_keycode_t shiftKey = shift ? keycode(kShiftL) : 0;
    const auto send = [&](uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    };
    if (shiftKey)
        send(XCB_KEY_PRESS, shiftKey);
    send(XCB_KEY_PRESS, key);
    send(XCB_KEY_RELEASE, key);
    if (shiftKey)
        send(XCB_KEY_RELEASE, shiftKey);
}

void PrivateXServer::sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

} // namespace testsupport
