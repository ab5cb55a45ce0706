/*
 * Lists the top-level windows of an X display with, for each, an owner name, a stacking level, a
 * width, whether it is on screen and whether it is a sharing mark. windows() reads each screen's
 * client list (the stacking list, else the plain list, else the root's mapped children via
 * mappedTopLevels). It adds windows listed recently but now left out, sends one batch of requests
 * for all of them, and turns the replies into WindowInfo with levels from windowlevel. When
 * something connects to changed, watch() selects property and substructure events on every root
 * window of a second connection. handleEvents() then emits changed for the events that alter a
 * listing, and record() keeps the above and sticky states windows asked for in asked_, which
 * windows() copies under askedMutex_. The listing connection's atoms and extension flags live in
 * connection_, which connect() rebuilds whenever the keeper opens a new connection.
 */
#include "detection/x11/X11WindowList.h"

#include "detection/proc/ProcessInfo.h"
#include "detection/x11/WindowLevel.h"
#include "platform/Logging.h"
#include "platform/X11Connection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMetaMethod>
#include <QSet>
#include <QThread>

#include <array>
#include <tuple>
#include <vector>

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace platform {
namespace {

using x11::Batch;
using x11::SigpipeGuard;
using x11::values32;

using windowlevel::WindowState;
using windowlevel::WindowType;

// A list that is always empty: the window list where no window server can be asked.
class EmptyWindowList final : public WindowList {
public:
    QList<WindowInfo> windows() const override { return {}; }
};

// Set by setShared; while non-null, shared() hands it out instead of the system list. It is stored
// as given, and nothing here deletes it.
WindowList* replacement = nullptr;

// The platform comes from the running QGuiApplication, else from QT_QPA_PLATFORM. Any name
// starting with "offscreen" gets the empty list; every other name, an empty one included, gets the
// X11 list.
WindowList* makeSystemList() {
    const QString platform = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                 ? QGuiApplication::platformName()
                                 : qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.startsWith(QLatin1String("offscreen")))
        return new EmptyWindowList();
    return new X11WindowList();
}

// The atoms the listing reads, interned once per connection.
enum Atom {
    // Each enumerator indexes both kAtomNames and Connection::atoms, so the order here must follow
    // the order of the names below; AtomCount sizes both arrays.
    ClientList,
    ClientListStacking,
    WmPid,
    WmWindowType,
    WmState,
    StateModal,
    StateAbove,
    StateSticky,
    StateBelow,
    StateHidden,
    TypeDesktop,
    TypeDock,
    TypeToolbar,
    TypeMenu,
    TypeUtility,
    TypeSplash,
    TypeDialog,
    TypeDropdownMenu,
    TypePopupMenu,
    TypeTooltip,
    TypeNotification,
    TypeCombo,
    TypeDnd,
    TypeNormal,
    WmName,
    Utf8String,
    WmDesktop,
    WmWindowRole,
    Supported,
    IcccmState,
    AtomCount
};

// Interned all together by connect() for the listing connection; watch() interns six of them again
// on its own connection by indexing this array.
constexpr std::array<const char*, AtomCount> kAtomNames = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_MODAL",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_DESKTOP",
    "WM_WINDOW_ROLE",
    "_NET_SUPPORTED",
    "WM_STATE",
};

// typeOf walks the window's own type atoms in order and takes the first one found here. For
// example, a window listing an unknown type and then _NET_WM_WINDOW_TYPE_DIALOG gets Dialog.
constexpr std::array<std::pair<Atom, WindowType>, 14> kTypes = {{
    {TypeDesktop, WindowType::Desktop},
    {TypeDock, WindowType::Dock},
    {TypeToolbar, WindowType::Toolbar},
    {TypeMenu, WindowType::Menu},
    {TypeUtility, WindowType::Utility},
    {TypeSplash, WindowType::Splash},
    {TypeDialog, WindowType::Dialog},
    {TypeDropdownMenu, WindowType::DropdownMenu},
    {TypePopupMenu, WindowType::PopupMenu},
    {TypeTooltip, WindowType::Tooltip},
    {TypeNotification, WindowType::Notification},
    {TypeCombo, WindowType::Combo},
    {TypeDnd, WindowType::DragAndDrop},
    {TypeNormal, WindowType::Normal},
}};

// The bytes of an 8-bit property reply; empty without one.
QByteArray text8(const xcb_get_property_reply_t* reply) {
    // A missing reply and a property that is not 8-bit both read as empty, so the callers treat a
    // property of the wrong format as absent.
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

// The instance and class (the two strings) of a WM_CLASS reply.
std::pair<QString, QString> instanceAndClass(const xcb_get_property_reply_t* reply) {
    // WM_CLASS holds "instance\0class\0": "slack\0Slack\0" gives ("slack", "Slack"). QList::value
    // gives an empty array for a missing part, so a property with one string yields an empty
    // class.
    const QList<QByteArray> parts = text8(reply).split('\0');
    return {QString::fromUtf8(parts.value(0)), QString::fromUtf8(parts.value(1))};
}

// Names are compared with a few short literals: the start of one is enough.
constexpr uint32_t kNameWords = 16;

// How long a window left out of its screen's client list is listed while it
// exists and stays mapped.
constexpr std::chrono::milliseconds kListedAfterLeftOut{5000};

// _NET_WM_DESKTOP of a window shown on every desktop.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// WM_NORMAL_HINTS: a minimum and a maximum size, both given and equal; that
// size, else none.
std::optional<std::pair<quint32, quint32>> fixedSize(const xcb_get_property_reply_t* reply) {
    // Flag bits 4 and 5 say the minimum and maximum sizes are set. Words 5 and 6 hold the minimum
    // width and height, and words 7 and 8 the maximum ones. Flags 0x30 with 3840×2160 as both
    // minimum and maximum gives (3840, 2160). A maximum of 3840×2200, a zero size or a reply
    // shorter than 9 words gives none.
    constexpr uint32_t kMinSize = 1 << 4, kMaxSize = 1 << 5;
    const auto [hints, count] = values32(reply);
    if (count < 9 || (hints[0] & (kMinSize | kMaxSize)) != (kMinSize | kMaxSize))
        return std::nullopt;
    if (hints[5] != hints[7] || hints[6] != hints[8] || hints[5] == 0 || hints[6] == 0)
        return std::nullopt;
    return std::pair(hints[5], hints[6]);
}

// The sizes of a screen's monitors (RandR), else of its root window.
struct Screen {
    xcb_window_t root = XCB_NONE;
    // Width and height pairs. windows() falls back to the root window's size when RandR lists
    // none, so a listed screen's list is never empty.
    std::vector<std::pair<uint32_t, uint32_t>> monitors;

    // True when the size is at least as wide and as high as any single monitor. With monitors
    // 1920×1080 and 3840×2160, a fixed 2560×1440 covers the first one and counts. With no monitors
    // it is false.
    bool isCoveredBy(std::pair<uint32_t, uint32_t> size) const {
        return std::any_of(monitors.begin(), monitors.end(), [&](const auto& monitor) {
            return size.first >= monitor.first && size.second >= monitor.second;
        });
    }
};

// The windows a window manager that publishes no client list shows, or the
// windows of a display without one: each root window's mapped children that
// are not override-redirect (menus, tooltips), front to back. Where a window
// manager puts its clients in frames, a frame's child marked by WM_STATE (as
// managed) stands for it. Empty lists when the server did not answer by the
// deadline.
std::vector<std::vector<xcb_window_t>> mappedTopLevels(xcb_connection_t* c,
                                                       const std::vector<xcb_window_t>& roots,
                                                       xcb_atom_t wmState,
                                                       const QDeadlineTimer& deadline) {
    // One list per root, in the order of roots. Each return taken on a missed deadline hands back
    // these lists, still empty.
    std::vector<std::vector<xcb_window_t>> topLevels(roots.size());
    const auto children = [](const xcb_query_tree_reply_t* tree) {
        std::vector<xcb_window_t> windows;
        if (tree) {
            const xcb_window_t* first = xcb_query_tree_children(tree);
            windows.assign(first, first + xcb_query_tree_children_length(tree));
        }
        return windows;
    };
    // WM_STATE is requested with length 0, so only its existence is read: a type other than None
    // means the property is set.
    const auto hasState = [](const xcb_get_property_reply_t* reply) {
        return reply && reply->type != XCB_NONE;
    };

    // The work runs in four rounds, each waited for before the next: root trees, then each child's
    // attributes and WM_STATE, then the trees of likely frames, then the WM_STATE of their
    // children.
    Batch trees(c);
    for (const xcb_window_t root : roots)
        trees.add(xcb_query_tree(c, root).sequence);
    if (!trees.wait(deadline))
        return topLevels;
    struct Child {
        xcb_window_t window;
        size_t screen, attributes, state;
        std::optional<size_t> tree; // of a frame
    };
    std::vector<Child> rootChildren;
    Batch details(c);
    for (size_t i = 0; i < roots.size(); ++i) {
        std::vector<xcb_window_t> windows = children(trees.reply<xcb_query_tree_reply_t>(i));
        // After reversing, the topmost child comes first, so each screen's list runs front to back
        // like a reversed stacking client list.
        std::reverse(windows.begin(), windows.end()); // the server lists bottom to top
        for (const xcb_window_t window : windows)
            rootChildren.push_back(
                {window, i, details.add(xcb_get_window_attributes(c, window).sequence),
                 details.add(xcb_get_property(c, 0, window, wmState, wmState, 0, 0).sequence),
                 std::nullopt});
    }
    if (!details.wait(deadline))
        return topLevels;

    // Frames: mapped children without WM_STATE, whose own children may hold it.
    std::vector<Child*> shown;
    Batch frames(c);
    // Only override-redirect and unmapped children are dropped. A child that is mapped but not
    // viewable is still kept here.
    for (Child& child : rootChildren) {
        const auto* attributes = details.reply<xcb_get_window_attributes_reply_t>(child.attributes);
        if (!attributes || attributes->override_redirect ||
            attributes->map_state == XCB_MAP_STATE_UNMAPPED)
            continue;
        // A shown child without WM_STATE may be a window manager's frame, so its children are
        // asked for. A child that has WM_STATE keeps tree empty and stands for itself.
        if (!hasState(details.reply<xcb_get_property_reply_t>(child.state)))
            child.tree = frames.add(xcb_query_tree(c, child.window).sequence);
        shown.push_back(&child);
    }
    if (!frames.wait(deadline))
        return topLevels;
    std::vector<std::vector<xcb_window_t>> inFrames(shown.size());
    Batch states(c);
    std::vector<std::vector<size_t>> stateRequests(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!shown[i]->tree)
            continue;
        // The frame's children come in the server's bottom-to-top order, and the first of them
        // found with WM_STATE below is the one taken.
        inFrames[i] = children(frames.reply<xcb_query_tree_reply_t>(*shown[i]->tree));
        for (const xcb_window_t window : inFrames[i])
            stateRequests[i].push_back(
                states.add(xcb_get_property(c, 0, window, wmState, wmState, 0, 0).sequence));
    }
    if (!states.wait(deadline))
        return topLevels;
    // A frame with no WM_STATE child in it is listed as the frame itself.
    for (size_t i = 0; i < shown.size(); ++i) {
        xcb_window_t window = shown[i]->window;
        for (size_t j = 0; j < inFrames[i].size(); ++j) {
            if (hasState(states.reply<xcb_get_property_reply_t>(stateRequests[i][j]))) {
                window = inFrames[i][j];
                break;
            }
        }
        topLevels[shown[i]->screen].push_back(window);
    }
    return topLevels;
}

} // namespace

// The system list is built on the first call made while no replacement is set and then kept for
// the life of the process. Setting a replacement later only hides it.
WindowList& WindowList::shared() {
    if (replacement)
        return *replacement;
    static WindowList* const system = makeSystemList();
    return *system;
}

void WindowList::setShared(WindowList* list) {
    replacement = list;
}

// Per-connection state of the listing side. connect() builds a new one for each connection the
// keeper opens, so the atoms always belong to the server being asked.
struct X11WindowList::Connection {
    x11::Connection* x = nullptr;
    std::array<xcb_atom_t, AtomCount> atoms{};
    bool hasResources = false;
    bool hasMonitors = false; // RandR 1.5 or later
    // The windows of the last listing: each with its screen's index and when
    // a client list (or the root window) last showed it.
    struct Listed {
        xcb_window_t window;
        size_t screen;
        // Milliseconds on clock, which starts when this Connection is built.
        qint64 shownAt;
    };
    std::vector<Listed> listed;
    QElapsedTimer clock;
    // Makes the note about a missing client list appear once per connection rather than once per
    // listing.
    bool toldOfNoClientList = false;

    // A window without a type property, or with only unknown types, counts as Normal.
    WindowType typeOf(const xcb_get_property_reply_t* reply) const {
        const auto [values, count] = values32(reply);
        for (int i = 0; i < count; ++i)
            for (const auto& [atom, type] : kTypes)
                if (values[i] == atoms[atom])
                    return type;
        return WindowType::Normal;
    }
};

X11WindowList::X11WindowList()
    : X11WindowList(Options()) {
}

// keeper_ serves the listings and watcher_ serves the event watch. Both are built from the same
// display and retry interval.
X11WindowList::X11WindowList(Options options)
    : options_(std::move(options))
    , keeper_(options_.display, options_.retryInterval)
    , watcher_(options_.display, options_.retryInterval) {
}

X11WindowList::~X11WindowList() = default;

// Returns the cached Connection unless the keeper reports that it opened a new connection. Without
// any X connection the cache is dropped and null is returned.
X11WindowList::Connection* X11WindowList::connect() const {
    bool opened = false;
    x11::Connection* x = keeper_.get(&opened);
    if (!x) {
        connection_.reset();
        return nullptr;
    }
    if (!opened && connection_)
        return connection_.get();

    // The extension queries go out first, so their answers are in once the atoms' are.
    const QDeadlineTimer deadline(options_.timeout);
    // Asking for the extension data first lets its replies come back during the atom round trip,
    // so the later xcb_get_extension_data calls need not wait again.
    xcb_prefetch_extension_data(x->get(), &xcb_res_id);
    xcb_prefetch_extension_data(x->get(), &xcb_randr_id);
    const auto atoms = x->internAtoms(kAtomNames, deadline);
    // Dropping the keeper's connection makes the next listing open a fresh one instead of reusing
    // a connection that failed to answer.
    if (!atoms) {
        keeper_.drop();
        connection_.reset();
        return nullptr;
    }
    auto connection = std::make_unique<Connection>();
    connection->clock.start();
    connection->x = x;
    std::copy(atoms->begin(), atoms->end(), connection->atoms.begin());
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(x->get(), &xcb_res_id);
    connection->hasResources = resources && resources->present;
    // Monitors are listed from RandR 1.5 on; the version is told to the server first.
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(x->get(), &xcb_randr_id);
        randr && randr->present) {
        SigpipeGuard guard;
        Batch version(x->get());
        // The client states version 1.5. hasMonitors is set only when the server answers with 1.5
        // or later, so a 1.4 server leaves screens sized from their root windows.
        const size_t reply = version.add(xcb_randr_query_version(x->get(), 1, 5).sequence);
        if (version.wait(deadline)) {
            if (const auto* v = version.reply<xcb_randr_query_version_reply_t>(reply))
                connection->hasMonitors =
                    v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5);
        }
    }
    qCInfo(lcDetection) << "Reading windows from X display" << x->displayName();
    connection_ = std::move(connection);
    return connection_.get();
}

// Only connections to changed start the watch. watch() must run on the object's thread, so
// connections made from other threads queue it there.
void X11WindowList::connectNotify(const QMetaMethod& signal) {
    if (signal != QMetaMethod::fromSignal(&WindowList::changed))
        return;
    if (QThread::currentThread() == thread())
        watch();
    else
        QMetaObject::invokeMethod(this, &X11WindowList::watch, Qt::QueuedConnection);
}

// Does nothing when already watching or when nobody is connected to changed any more, for example
// after a queued call arrives late.
void X11WindowList::watch() {
    if (watcher_.isWatching() || !isSignalConnected(QMetaMethod::fromSignal(&WindowList::changed)))
        return;
    x11::Connection* x = watcher_.get();
    if (!x)
        return;
    xcb_connection_t* c = x->get();
    const char* const names[] = {kAtomNames[ClientList], kAtomNames[ClientListStacking],
                                 kAtomNames[WmState],    kAtomNames[WmDesktop],
                                 kAtomNames[StateAbove], kAtomNames[StateSticky]};
    // The atoms are interned again on the watcher's own connection, and the six values are stored
    // for handleEvents and record.
    const auto atoms = x->internAtoms(names, QDeadlineTimer(options_.timeout));
    if (!atoms) {
        watcher_.drop();
        return;
    }
    clientList_ = (*atoms)[0];
    clientListStacking_ = (*atoms)[1];
    wmState_ = (*atoms)[2];
    wmDesktop_ = (*atoms)[3];
    stateAbove_ = (*atoms)[4];
    stateSticky_ = (*atoms)[5];
    {
        // A new watch starts over: window states recorded under an earlier watch are cleared, and
        // so are known window sizes.
        QMutexLocker lock(&askedMutex_);
        asked_.clear();
    }
    sizes_.clear();
    // Every screen of the display: a window manager lists each screen's
    // clients on that screen's root window.
    const uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem;
         xcb_screen_next(&screen))
        xcb_change_window_attributes(c, screen.data->root, XCB_CW_EVENT_MASK, events);
    {
        SigpipeGuard guard;
        xcb_flush(c);
    }
    watcher_.watch(this, [this] { handleEvents(); });
    qCInfo(lcDetection) << "Watching the window list of X display" << x->displayName();
}

void X11WindowList::handleEvents() {
    const bool relevant = watcher_.readEvents([this](const xcb_generic_event_t& event) {
        // Masking off the high bit also matches events sent with SendEvent, which is how client
        // messages arrive.
        switch (event.response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(&event);
            // Other root properties change nothing that a listing reads from the root.
            return notify->atom == clientList_ || notify->atom == clientListStacking_;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
            return true;
        case XCB_CREATE_NOTIFY: {
            const auto* notify = reinterpret_cast<const xcb_create_notify_event_t*>(&event);
            // Width and height are 16-bit in X, so both fit in one word: 1920×1080 is stored as
            // 0x07800438. A create does not change the list by itself.
            sizes_.insert(notify->window, quint32(notify->width) << 16 | notify->height);
            return false;
        }
        case XCB_CONFIGURE_NOTIFY: { // moves and restacking alone change nothing listed
            const auto* notify = reinterpret_cast<const xcb_configure_notify_event_t*>(&event);
            const quint32 size = quint32(notify->width) << 16 | notify->height;
            const auto known = sizes_.constFind(notify->window);
            // A window seen for the first time counts as changed, because its size was not known
            // before.
            if (known != sizes_.constEnd() && *known == size)
                return false;
            sizes_.insert(notify->window, size);
            return true;
        }
        case XCB_DESTROY_NOTIFY: {
            const xcb_window_t window =
                reinterpret_cast<const xcb_destroy_notify_event_t*>(&event)->window;
            sizes_.remove(window);
            // A destroyed window's recorded requests go too. The list change itself arrives as an
            // unmap or a client list change.
            forget(window);
            return false;
        }
        case XCB_CLIENT_MESSAGE:
            return record(*reinterpret_cast<const xcb_client_message_event_t*>(&event));
        default:
            return false;
        }
    });
    // A server gone empties the list, which counts as a change; the next
    // listing on this thread watches again.
    if (!watcher_.isWatching())
        sizes_.clear();
    if (relevant)
        emit changed();
}

// Returns true only when a window's recorded above or sticky request actually changed, so repeated
// requests emit nothing.
bool X11WindowList::record(const xcb_client_message_event_t& message) {
    x11::Connection* x = watcher_.current();
    // EWMH requests use 32-bit data, and only the state and desktop messages are kept.
    if (!x || message.format != 32 || (message.type != wmState_ && message.type != wmDesktop_))
        return false;
    // Requests about a root window (a pager's) concern no client.
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(x->get())); screen.rem;
         xcb_screen_next(&screen))
        if (screen.data->root == message.window)
            return false;

    const uint32_t* data = message.data.data32;
    QMutexLocker lock(&askedMutex_);
    // A window with nothing recorded starts from a default Asked, with every value false.
    const Asked before = asked_.value(message.window);
    Asked after = before;
    if (message.type == wmDesktop_) {
        // Asking for any single desktop clears sticky; only 0xFFFFFFFF sets it.
        after.sticky = data[0] == kAllDesktops;
    } else {
        // _NET_WM_STATE: an action (remove, add, toggle) on one or two states.
        constexpr uint32_t kRemove = 0, kAdd = 1, kToggle = 2;
        // An unknown action leaves the value as it was. Toggle flips it, so a toggle of above on a
        // window with nothing recorded makes above true.
        const auto apply = [&](bool& value) {
            if (data[0] == kRemove || data[0] == kAdd)
                value = data[0] == kAdd;
            else if (data[0] == kToggle)
                value = !value;
        };
        // Data words 1 and 2 name up to two states in one request, and only above and sticky are
        // tracked.
        for (const uint32_t state : {data[1], data[2]}) {
            if (state != XCB_NONE && state == stateAbove_)
                apply(after.above);
            else if (state != XCB_NONE && state == stateSticky_)
                apply(after.sticky);
        }
    }
    if (after == before)
        return false;
    // A window whose requests all fall back to false is removed, so asked_ holds only windows that
    // asked for something.
    if (after == Asked())
        asked_.remove(message.window);
    else
        asked_.insert(message.window, after);
    return true;
}

void X11WindowList::forget(xcb_window_t window) {
    QMutexLocker lock(&askedMutex_);
    asked_.remove(window);
}

QList<WindowInfo> X11WindowList::windows() const {
    // A watch lost with its X server is taken up again by a listing on the list's thread.
    if (QThread::currentThread() == thread() && !watcher_.isWatching())
        const_cast<X11WindowList*>(this)->watch();
    // mutex_ serializes listings, which share connection_ and the listed history it holds.
    QMutexLocker lock(&mutex_);
    Connection* x = connect();
    if (!x)
        return {};
    xcb_connection_t* c = x->x->get();
    const QDeadlineTimer deadline(options_.timeout);
    SigpipeGuard guard;

    // Each screen's client list, front to back, and the sizes of its monitors.
    std::vector<Screen> screens;
    struct Client {
        xcb_window_t window;
        size_t screen;
    };
    std::vector<Client> clients;
    // Screens where neither client list property exists. For these, the mapped children of the
    // root are read instead.
    std::vector<size_t> unlisted; // the screens whose window manager publishes no client list
    {
        struct ScreenRequests {
            size_t stacking, plain, monitors;
            std::pair<uint32_t, uint32_t> size;
        };
        std::vector<ScreenRequests> requests;
        Batch lists(c);
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
            const xcb_window_t root = it.data->root;
            screens.push_back({root, {}});
            ScreenRequests r{};
            // Up to 8192 windows per list. The stacking list is asked for along with the plain
            // one, so both come back in one round trip.
            r.stacking = lists.add(
                xcb_get_property(c, 0, root, x->atoms[ClientListStacking], XCB_ATOM_WINDOW, 0, 8192)
                    .sequence);
            r.plain = lists.add(
                xcb_get_property(c, 0, root, x->atoms[ClientList], XCB_ATOM_WINDOW, 0, 8192)
                    .sequence);
            // The final 1 asks for active monitors only.
            if (x->hasMonitors)
                r.monitors = lists.add(xcb_randr_get_monitors(c, root, 1).sequence);
            r.size = {it.data->width_in_pixels, it.data->height_in_pixels};
            requests.push_back(r);
        }
        if (!lists.wait(deadline))
            return {};
        for (size_t i = 0; i < screens.size(); ++i) {
            const ScreenRequests& r = requests[i];
            const auto* stacking = lists.reply<xcb_get_property_reply_t>(r.stacking);
            const auto* plain = lists.reply<xcb_get_property_reply_t>(r.plain);
            std::vector<xcb_window_t> listed;
            // The stacking list is preferred because its order is the stacking order, which is
            // reversed to run front to back. The plain list, used only when that one is empty,
            // keeps its own order.
            if (const auto [values, count] = values32(stacking); count > 0) {
                listed.assign(values, values + count);
                std::reverse(listed.begin(), listed.end()); // the property lists bottom to top
            } else if (const auto [values, count] = values32(plain); count > 0) {
                listed.assign(values, values + count);
            } else if ((!stacking || stacking->type == XCB_NONE) &&
                       (!plain || plain->type == XCB_NONE)) {
                // An empty but existing list means a window manager with no clients, so it gets no
                // fallback; only absent properties do.
                unlisted.push_back(i);
            }
            for (const xcb_window_t window : listed)
                clients.push_back({window, i});
            if (const auto* monitors = x->hasMonitors
                                           ? lists.reply<xcb_randr_get_monitors_reply_t>(r.monitors)
                                           : nullptr) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem;
                     xcb_randr_monitor_info_next(&it))
                    screens[i].monitors.emplace_back(it.data->width, it.data->height);
            }
            if (screens[i].monitors.empty())
                screens[i].monitors.push_back(r.size);
        }
    }
    // The fallback trees are read within the same deadline as the client lists.
    if (!unlisted.empty()) {
        if (!x->toldOfNoClientList) {
            x->toldOfNoClientList = true;
            qCInfo(lcDetection).noquote()
                << "The window manager of X display" << QString::fromLocal8Bit(x->x->displayName())
                << "publishes no client list; listing the root window's mapped windows instead";
        }
        std::vector<xcb_window_t> roots;
        for (const size_t i : unlisted)
            roots.push_back(screens[i].root);
        const auto topLevels = mappedTopLevels(c, roots, x->atoms[IcccmState], deadline);
        for (size_t i = 0; i < unlisted.size(); ++i)
            for (const xcb_window_t window : topLevels[i])
                clients.push_back({window, unlisted[i]});
    }
    // A window listed last time and left out now is listed while it exists and
    // stays mapped, for a few seconds: while one window manager replaces
    // another, the client list is empty or gone for a moment, and the new one
    // lists a window only after it has taken it into a frame of its own.
    const size_t current = clients.size();
    const qint64 now = x->clock.elapsed();
    // Windows listed now are stamped with the present time, and carried windows keep their old
    // stamp.
    std::vector<qint64> shownAt(current, now);
    QSet<xcb_window_t> listed; // every window this listing reads
    for (const Client& client : clients)
        listed.insert(client.window);
    // A carried window needs its screen to still exist, must not be listed already, and must have
    // been shown within 5000 ms. Shown at 12000 ms, it is still carried at 16500 ms (4500 ≤ 5000)
    // but dropped at 17001 ms.
    for (const auto& [window, screen, at] : x->listed) {
        if (screen < screens.size() && !listed.contains(window) &&
            now - at <= kListedAfterLeftOut.count()) {
            clients.push_back({window, screen});
            shownAt.push_back(at);
            listed.insert(window);
        }
    }
    // With nothing to read, the history is dropped as well, so a later listing carries nothing
    // forward.
    if (clients.empty()) {
        x->listed.clear();
        return {};
    }

    struct Requests {
        size_t attributes, geometry, type, state, desktop, pid, resources, windowClass, netName,
            name, role, hints;
        xcb_window_t window;
        size_t screen;
        qint64 shownAt;
        bool carried; // listed last time only
    };
    // The states windows asked for; those of windows destroyed since are
    // forgotten below.
    QHash<xcb_window_t, Asked> asked;
    {
        QMutexLocker askedLock(&askedMutex_);
        // Copied under the lock so the watcher can keep recording during the round trip below.
        asked = asked_;
    }
    Batch batch(c);
    std::vector<std::pair<xcb_window_t, size_t>> askedUnlisted;
    // Windows that asked for states but are not listed get an attributes request only, to learn
    // whether they still exist.
    for (auto it = asked.cbegin(); it != asked.cend(); ++it)
        if (!listed.contains(it.key()))
            askedUnlisted.emplace_back(it.key(),
                                       batch.add(xcb_get_window_attributes(c, it.key()).sequence));
    std::vector<Requests> requests;
    requests.reserve(clients.size());
    for (const auto& [window, screen] : clients) {
        Requests r{};
        r.window = window;
        r.screen = screen;
        // requests grows in the same order as clients, so its size is the current client's index
        // into shownAt.
        r.shownAt = shownAt[requests.size()];
        // The carried windows were appended after the first current entries.
        r.carried = requests.size() >= current;
        r.attributes = batch.add(xcb_get_window_attributes(c, window).sequence);
        r.geometry = batch.add(xcb_get_geometry(c, window).sequence);
        r.type = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmWindowType], XCB_ATOM_ATOM, 0, 32).sequence);
        r.state = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmState], XCB_ATOM_ATOM, 0, 64).sequence);
        r.desktop = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmDesktop], XCB_ATOM_CARDINAL, 0, 1).sequence);
        r.pid = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmPid], XCB_ATOM_CARDINAL, 0, 1).sequence);
        if (x->hasResources) {
            const xcb_res_client_id_spec_t clientIds{window,
                                                     XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            r.resources = batch.add(xcb_res_query_client_ids(c, 1, &clientIds).sequence);
        }
        r.windowClass = batch.add(
            xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256).sequence);
        r.netName = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmName], x->atoms[Utf8String], 0, kNameWords)
                .sequence);
        r.name = batch.add(xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME,
                                            XCB_GET_PROPERTY_TYPE_ANY, 0, kNameWords)
                               .sequence);
        r.role = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmWindowRole], XCB_ATOM_STRING, 0, kNameWords)
                .sequence);
        // Nine words run from the flags to the maximum height, which is all fixedSize reads.
        r.hints = batch.add(
            xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 9)
                .sequence);
        requests.push_back(r);
    }
    // On a timeout the previous history and asked_ stay as they were for the next listing.
    if (!batch.wait(deadline)) {
        qCInfo(lcDetection) << "The X server did not list its windows in time";
        return {};
    }
    // Rebuilt below from the windows that still exist.
    x->listed.clear();
    {
        QMutexLocker askedLock(&askedMutex_);
        // No attributes reply means the window is gone, so what it asked for is forgotten.
        for (const auto& [window, attributes] : askedUnlisted)
            if (!batch.reply<xcb_get_window_attributes_reply_t>(attributes))
                asked_.remove(window);
        for (const Requests& r : requests)
            if (!batch.reply<xcb_get_window_attributes_reply_t>(r.attributes))
                asked_.remove(r.window);
    }

    const int procFd = proc::openProcFolder();
    QHash<qint64, QString> owners;
    // Found names are cached for this listing. Failed lookups are not cached, so a second window
    // of such a pid looks again.
    const auto ownerOf = [&](qint64 pid) -> std::optional<QString> {
        if (const auto known = owners.constFind(pid); known != owners.constEnd())
            return *known;
        if (procFd < 0)
            return std::nullopt;
        const proc::Identity identity = proc::identify(proc::ProcessFiles(procFd, pid));
        if (identity.withoutExecutable || (identity.executablePath.isEmpty() && !identity.stat))
            return std::nullopt; // not a running process of this machine
        const QString name =
            identity.application ? identity.application->name : identity.executableName();
        owners.insert(pid, name);
        return name;
    };

    // Whether a screen's window manager can keep a window above at all
    // (_NET_WM_STATE_ABOVE among the states it supports), asked for once a
    // listing and only for a window whose mark hinges on it.
    std::vector<std::optional<bool>> keepsAbove(screens.size());
    // Asked lazily, at most once per screen and listing, and only reached when a mark would hold
    // with aboveUnknown set.
    const auto windowManagerKeepsAbove = [&](size_t screen) {
        if (!keepsAbove[screen]) {
            Batch supported(c);
            supported.add(xcb_get_property(c, 0, screens[screen].root, x->atoms[Supported],
                                           XCB_ATOM_ATOM, 0, 1024)
                              .sequence);
            // Without an answer, the window must be seen kept above.
            keepsAbove[screen] = true;
            if (supported.wait(deadline)) {
                const auto [atoms, count] = values32(supported.reply<xcb_get_property_reply_t>(0));
                keepsAbove[screen] =
                    std::find(atoms, atoms + count, x->atoms[StateAbove]) != atoms + count;
            }
        }
        return *keepsAbove[screen];
    };

    QList<WindowInfo> windows;
    windows.reserve(qsizetype(clients.size()));
    for (const Requests& r : requests) {
        const auto* attributes = batch.reply<xcb_get_window_attributes_reply_t>(r.attributes);
        const auto* geometry = batch.reply<xcb_get_geometry_reply_t>(r.geometry);
        if (!attributes || !geometry)
            continue; // destroyed since the list was read
        // Carried windows must still be mapped. A window listed now is kept even when unmapped and
        // then only marked off screen.
        if (r.carried && attributes->map_state == XCB_MAP_STATE_UNMAPPED)
            continue;
        // Every window kept from here on may be carried into the next listing.
        x->listed.push_back({r.window, r.screen, r.shownAt});

        windowlevel::WindowTraits traits;
        WindowState& state = traits.state;
        bool hidden = false;
        const auto [states, stateCount] = values32(batch.reply<xcb_get_property_reply_t>(r.state));
        for (int i = 0; i < stateCount; ++i) {
            state.modal |= states[i] == x->atoms[StateModal];
            state.above |= states[i] == x->atoms[StateAbove];
            state.sticky |= states[i] == x->atoms[StateSticky];
            state.below |= states[i] == x->atoms[StateBelow];
            hidden |= states[i] == x->atoms[StateHidden];
        }
        // _NET_WM_DESKTOP 0xFFFFFFFF also counts as sticky, for window managers that show
        // all-desktop windows that way.
        if (const auto [desktop, count] =
                values32(batch.reply<xcb_get_property_reply_t>(r.desktop));
            count > 0 && desktop[0] == kAllDesktops)
            state.sticky = true;
        // What the window asked for counts where the window manager keeps
        // none of it (herbstluftwm), or has not yet done it.
        if (const auto request = asked.constFind(r.window); request != asked.constEnd()) {
            state.above |= request->above;
            state.sticky |= request->sticky;
        }

        // The X server's own record of the client beats what the client claims.
        std::optional<qint64> pid;
        // With the resource extension, its answer alone is used: _NET_WM_PID is not read even when
        // the server reports no pid.
        if (x->hasResources) {
            if (const auto* ids = batch.reply<xcb_res_query_client_ids_reply_t>(r.resources)) {
                for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem;
                     xcb_res_client_id_value_next(&it)) {
                    const auto& [clientId, length] = *it.data;
                    // A local client pid is one 4-byte value; when there are several, the last one
                    // wins.
                    if ((clientId.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && length == 4)
                        pid = *xcb_res_client_id_value_value(it.data);
                }
            }
        } else if (const auto [values, count] =
                       values32(batch.reply<xcb_get_property_reply_t>(r.pid));
                   count > 0) {
            pid = values[0];
        }

        std::tie(traits.instance, traits.windowClass) =
            instanceAndClass(batch.reply<xcb_get_property_reply_t>(r.windowClass));
        const QByteArray netName = text8(batch.reply<xcb_get_property_reply_t>(r.netName));
        // _NET_WM_NAME when non-empty, else WM_NAME as Latin-1. Either holds at most the first 64
        // bytes.
        traits.name =
            netName.isEmpty()
                ? QString::fromLatin1(text8(batch.reply<xcb_get_property_reply_t>(r.name)))
                : QString::fromUtf8(netName);
        traits.role = QString::fromLatin1(text8(batch.reply<xcb_get_property_reply_t>(r.role)));
        traits.type = x->typeOf(batch.reply<xcb_get_property_reply_t>(r.type));
        traits.fixedSize = fixedSize(batch.reply<xcb_get_property_reply_t>(r.hints));
        // A screen only counts as filled when the window cannot be resized to a different size.
        traits.fillsScreen = traits.fixedSize && screens[r.screen].isCoveredBy(*traits.fixedSize);

        WindowInfo info;
        // A missing or zero pid skips the process lookup, and the owner then comes from WM_CLASS.
        if (pid && *pid > 0)
            info.ownerName = ownerOf(*pid);
        // Without a local process, the class names the owner (the instance when the class is
        // empty).
        if (!info.ownerName && !traits.windowClass.isEmpty())
            info.ownerName = traits.windowClass;
        if (!info.ownerName && !traits.instance.isEmpty())
            info.ownerName = traits.instance;
        traits.owner = info.ownerName.value_or(QString());
        std::optional<qint64> markLevel = windowlevel::sharingMarkLevel(traits);
        // A second match is tried with aboveUnknown set only for windows not known to be above.
        // For example, a Chromium bar fixed at 800×40 and sticky but not above fails the first
        // pass and passes the second. It is refused, though, when the window manager supports
        // _NET_WM_STATE_ABOVE, since that window manager would have kept the bar above.
        if (!markLevel && !state.above) {
            // A mark that holds where the window manager keeps no window above.
            traits.aboveUnknown = true;
            markLevel = windowlevel::sharingMarkLevel(traits);
            if (markLevel && windowManagerKeepsAbove(r.screen)) {
                markLevel.reset();
                traits.aboveUnknown = false;
            }
        }
        // Without a mark, levelFor checks the marks again with aboveUnknown false, finds none, and
        // maps type and state.
        info.layer = markLevel ? *markLevel : windowlevel::levelFor(traits);
        info.width = double(geometry->width);
        // Viewable also requires every ancestor to be mapped. A window hidden through
        // _NET_WM_STATE_HIDDEN is off screen as well.
        info.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
        info.isSharingWindow = markLevel.has_value();
        windows << info;
    }
    if (procFd >= 0)
        ::close(procFd);
    return windows;
}

} // namespace platform
