#include "platform/X11WindowList.h"

#include "platform/Logging.h"
#include "platform/ProcessInfo.h"
#include "platform/WindowLevel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace platform {
namespace {

using windowlevel::WindowState;
using windowlevel::WindowType;

// A list that is always empty: the window list where no window server can be asked.
class EmptyWindowList final : public WindowList {
public:
    QList<WindowInfo> windows() const override { return {}; }
};

WindowList* replacement = nullptr;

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
    AtomCount
};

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
};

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

// Keeps a write to a closed X socket from raising SIGPIPE, which would end
// the process: the signal is blocked while requests go out and a SIGPIPE
// raised meanwhile is taken off the thread's pending set.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
    }
    ~SigpipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                sigtimedwait(&pipe, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t saved_;
    bool wasPending_ = false;
};

// The replies to a batch of requests, collected without blocking past a deadline.
class Batch {
public:
    explicit Batch(xcb_connection_t* connection)
        : connection_(connection) {}
    ~Batch() {
        for (size_t i = collected_; i < sequences_.size(); ++i)
            xcb_discard_reply(connection_, sequences_[i]);
        for (void* reply : replies_)
            std::free(reply);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    size_t add(unsigned sequence) {
        sequences_.push_back(sequence);
        replies_.push_back(nullptr);
        return sequences_.size() - 1;
    }

    // Collects every reply; false when the deadline passed or the connection broke.
    bool wait(const QDeadlineTimer& deadline) {
        {
            SigpipeGuard guard;
            if (xcb_flush(connection_) <= 0)
                return false;
        }
        const int fd = xcb_get_file_descriptor(connection_);
        while (collected_ < sequences_.size()) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(connection_, sequences_[collected_], &reply, &error)) {
                std::free(error);
                replies_[collected_++] = reply; // null for a request the server refused
                continue;
            }
            if (xcb_connection_has_error(connection_))
                return false;
            const qint64 remaining = deadline.remainingTime();
            if (remaining == 0)
                return false;
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, int(remaining < 0 ? 1000 : remaining));
        }
        return !xcb_connection_has_error(connection_);
    }

    template <typename Reply> Reply* reply(size_t index) const {
        return static_cast<Reply*>(replies_[index]);
    }

private:
    xcb_connection_t* connection_;
    std::vector<unsigned> sequences_;
    std::vector<void*> replies_;
    size_t collected_ = 0;
};

// The values of a 32-bit property reply (atoms, windows, cardinals).
std::pair<const uint32_t*, int> values32(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {nullptr, 0};
    return {static_cast<const uint32_t*>(xcb_get_property_value(reply)),
            xcb_get_property_value_length(reply) / 4};
}

// The class (second string) of a WM_CLASS reply, else its instance.
std::optional<QString> windowClass(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return std::nullopt;
    const char* data = static_cast<const char*>(xcb_get_property_value(reply));
    const QByteArray value(data, xcb_get_property_value_length(reply));
    const QList<QByteArray> parts = value.split('\0');
    for (qsizetype i = std::min<qsizetype>(1, parts.size() - 1); i >= 0; --i)
        if (!parts[i].isEmpty())
            return QString::fromUtf8(parts[i]);
    return std::nullopt;
}

} // namespace

WindowList& WindowList::shared() {
    if (replacement)
        return *replacement;
    static WindowList* const system = makeSystemList();
    return *system;
}

void WindowList::setShared(WindowList* list) {
    replacement = list;
}

struct X11WindowList::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::array<xcb_atom_t, AtomCount> atoms{};
    bool hasResources = false;

    ~Connection() {
        if (connection)
            xcb_disconnect(connection);
    }

    bool broken() const { return xcb_connection_has_error(connection) != 0; }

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

X11WindowList::X11WindowList(Options options)
    : options_(std::move(options)) {
}

X11WindowList::~X11WindowList() = default;

X11WindowList::Connection* X11WindowList::connect() const {
    if (connection_ && !connection_->broken())
        return connection_.get();
    if (connection_) {
        qCInfo(lcPlatform) << "The X server went away";
        connection_.reset();
    }
    if (sinceAttempt_.isValid() && sinceAttempt_.elapsed() < options_.retryInterval.count())
        return nullptr;
    sinceAttempt_.start();

    const QByteArray display = options_.display.isEmpty() ? qgetenv("DISPLAY") : options_.display;
    if (display.isEmpty())
        return nullptr;
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    {
        SigpipeGuard guard;
        connection->connection = xcb_connect(display.constData(), &screenNumber);
    }
    if (connection->broken())
        return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    connection->root = screens.data->root;

    // The extension query goes out first, so its answer is in once the atoms' are.
    xcb_prefetch_extension_data(connection->connection, &xcb_res_id);
    Batch batch(connection->connection);
    for (const char* name : kAtomNames)
        batch.add(
            xcb_intern_atom(connection->connection, 0, uint16_t(std::strlen(name)), name).sequence);
    if (!batch.wait(QDeadlineTimer(options_.timeout)))
        return nullptr;
    for (size_t i = 0; i < AtomCount; ++i) {
        const auto* reply = batch.reply<xcb_intern_atom_reply_t>(i);
        if (!reply)
            return nullptr;
        connection->atoms[i] = reply->atom;
    }
    const xcb_query_extension_reply_t* resources =
        xcb_get_extension_data(connection->connection, &xcb_res_id);
    connection->hasResources = resources && resources->present;
    qCInfo(lcPlatform) << "Reading windows from X display" << display;
    connection_ = std::move(connection);
    return connection_.get();
}

QList<WindowInfo> X11WindowList::windows() const {
    QMutexLocker lock(&mutex_);
    Connection* x = connect();
    if (!x)
        return {};
    xcb_connection_t* c = x->connection;
    const QDeadlineTimer deadline(options_.timeout);
    SigpipeGuard guard;

    // The client list, front to back.
    std::vector<xcb_window_t> clients;
    {
        Batch lists(c);
        const auto stacking = lists.add(
            xcb_get_property(c, 0, x->root, x->atoms[ClientListStacking], XCB_ATOM_WINDOW, 0, 8192)
                .sequence);
        const auto plain = lists.add(
            xcb_get_property(c, 0, x->root, x->atoms[ClientList], XCB_ATOM_WINDOW, 0, 8192)
                .sequence);
        if (!lists.wait(deadline))
            return {};
        if (const auto [values, count] = values32(lists.reply<xcb_get_property_reply_t>(stacking));
            count > 0) {
            clients.assign(values, values + count);
            std::reverse(clients.begin(), clients.end()); // the property lists bottom to top
        } else if (const auto [values, count] =
                       values32(lists.reply<xcb_get_property_reply_t>(plain));
                   count > 0) {
            clients.assign(values, values + count);
        }
    }
    if (clients.empty())
        return {};

    struct Requests {
        size_t attributes, geometry, type, state, pid, resources, windowClass;
    };
    Batch batch(c);
    std::vector<Requests> requests;
    requests.reserve(clients.size());
    for (const xcb_window_t window : clients) {
        Requests r{};
        r.attributes = batch.add(xcb_get_window_attributes(c, window).sequence);
        r.geometry = batch.add(xcb_get_geometry(c, window).sequence);
        r.type = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmWindowType], XCB_ATOM_ATOM, 0, 32).sequence);
        r.state = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmState], XCB_ATOM_ATOM, 0, 64).sequence);
        r.pid = batch.add(
            xcb_get_property(c, 0, window, x->atoms[WmPid], XCB_ATOM_CARDINAL, 0, 1).sequence);
        if (x->hasResources) {
            const xcb_res_client_id_spec_t clientIds{window,
                                                     XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            r.resources = batch.add(xcb_res_query_client_ids(c, 1, &clientIds).sequence);
        }
        r.windowClass = batch.add(
            xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256).sequence);
        requests.push_back(r);
    }
    if (!batch.wait(deadline)) {
        qCInfo(lcPlatform) << "The X server did not list its windows in time";
        return {};
    }

    const int procFd = proc::openProcFolder();
    QHash<qint64, QString> owners;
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

    QList<WindowInfo> windows;
    windows.reserve(qsizetype(clients.size()));
    for (const Requests& r : requests) {
        const auto* attributes = batch.reply<xcb_get_window_attributes_reply_t>(r.attributes);
        const auto* geometry = batch.reply<xcb_get_geometry_reply_t>(r.geometry);
        if (!attributes || !geometry)
            continue; // destroyed since the list was read

        WindowState state;
        bool hidden = false;
        const auto [states, stateCount] = values32(batch.reply<xcb_get_property_reply_t>(r.state));
        for (int i = 0; i < stateCount; ++i) {
            state.modal |= states[i] == x->atoms[StateModal];
            state.above |= states[i] == x->atoms[StateAbove];
            state.sticky |= states[i] == x->atoms[StateSticky];
            state.below |= states[i] == x->atoms[StateBelow];
            hidden |= states[i] == x->atoms[StateHidden];
        }

        // The X server's own record of the client beats what the client claims.
        std::optional<qint64> pid;
        if (x->hasResources) {
            if (const auto* ids = batch.reply<xcb_res_query_client_ids_reply_t>(r.resources)) {
                for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem;
                     xcb_res_client_id_value_next(&it)) {
                    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                        it.data->length == 4)
                        pid = *xcb_res_client_id_value_value(it.data);
                }
            }
        } else if (const auto [values, count] =
                       values32(batch.reply<xcb_get_property_reply_t>(r.pid));
                   count > 0) {
            pid = values[0];
        }

        WindowInfo info;
        if (pid && *pid > 0)
            info.ownerName = ownerOf(*pid);
        if (!info.ownerName)
            info.ownerName = windowClass(batch.reply<xcb_get_property_reply_t>(r.windowClass));
        info.layer =
            windowlevel::levelFor(x->typeOf(batch.reply<xcb_get_property_reply_t>(r.type)), state);
        info.width = double(geometry->width);
        info.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
        windows << info;
    }
    if (procFd >= 0)
        ::close(procFd);
    return windows;
}

} // namespace platform
