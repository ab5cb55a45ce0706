// A stand-in for an application's window: connects to $DISPLAY, creates one
// top-level window shaped as the arguments say, prints its id and keeps it
// until its standard input closes. Run as a copy named after an application's
// executable, so the window list names that application as the owner.
//
// Arguments, each key=value: width, height, class (instance,Class), name
// (_NET_WM_NAME), wmname (WM_NAME), role (WM_WINDOW_ROLE), type (NORMAL,
// UTILITY, ...: the end of a _NET_WM_WINDOW_TYPE_ atom), state
// (ABOVE,STICKY,...: ends of _NET_WM_STATE_ atoms), fixed=1 (equal minimum and
// maximum size hints), mapped=0, alldesktops=1 (once mapped, asks the window
// manager to show it on all desktops as Chromium's "visible on all
// workspaces" does: the sticky state added, and desktop 0xFFFFFFFF).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* connection = nullptr;

xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        uint32_t(text.size()), text.data());
}

void setAtoms(xcb_window_t window, const char* property, const std::string& prefix,
              const std::string& list) {
    std::vector<xcb_atom_t> atoms;
    for (const std::string& name : split(list, ','))
        atoms.push_back(atom(prefix + name));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM,
                        32, uint32_t(atoms.size()), atoms.data());
}

void tellWindowManager(xcb_window_t root, xcb_window_t window, const char* type,
                       std::vector<uint32_t> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

int main(int argc, char** argv) {
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 2;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);

    uint16_t width = 400, height = 40;
    bool mapped = true, allDesktops = false;
    std::vector<std::pair<std::string, std::string>> properties;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos)
            return 2;
        const std::string key = argument.substr(0, equals), value = argument.substr(equals + 1);
        if (key == "width")
            width = uint16_t(std::stoi(value));
        else if (key == "height")
            height = uint16_t(std::stoi(value));
        else if (key == "mapped")
            mapped = value != "0";
        else if (key == "alldesktops")
            allDesktops = value == "1";
        else
            properties.emplace_back(key, value);
    }

    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, width,
                      height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const auto& [key, value] : properties) {
        if (key == "class") {
            std::string text = value;
            std::replace(text.begin(), text.end(), ',', '\0');
            setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, text + '\0');
        } else if (key == "name") {
            setText(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), value);
        } else if (key == "wmname") {
            setText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, value);
        } else if (key == "role") {
            setText(window, atom("WM_WINDOW_ROLE"), XCB_ATOM_STRING, value);
        } else if (key == "type") {
            setAtoms(window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_", value);
        } else if (key == "state") {
            setAtoms(window, "_NET_WM_STATE", "_NET_WM_STATE_", value);
        } else if (key == "fixed" && value == "1") {
            uint32_t hints[18] = {};
            hints[0] = (1 << 4) | (1 << 5); // minimum and maximum size given
            hints[5] = hints[7] = width;
            hints[6] = hints[8] = height;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        } else {
            return 2;
        }
    }
    if (mapped)
        xcb_map_window(connection, window);
    if (mapped && allDesktops) {
        constexpr uint32_t kAdd = 1, kAllDesktops = 0xFFFFFFFF;
        tellWindowManager(screens.data->root, window, "_NET_WM_STATE",
                          {kAdd, atom("_NET_WM_STATE_STICKY"), 0, 1, 0});
        tellWindowManager(screens.data->root, window, "_NET_WM_DESKTOP",
                          {kAllDesktops, 1, 0, 0, 0});
    }
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::printf("%u\n", window);
    std::fflush(stdout);

    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(connection);
    return 0;
}
