#include "platform/X11Compositor.h"

#include "platform/Logging.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

#include <xcb/xfixes.h>

namespace platform {
namespace {

// Wayland always composites; the display-less platforms paint into images.
class AlwaysComposited final : public Compositor {
public:
    bool isActive() override { return true; }
};

Compositor* replacement = nullptr;

Compositor* makeSystemCompositor() {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return new X11Compositor();
    return new AlwaysComposited();
}

constexpr char kXFixes[] = "XFIXES";

} // namespace

Compositor& Compositor::shared() {
    if (replacement)
        return *replacement;
    static Compositor* const system = makeSystemCompositor();
    return *system;
}

void Compositor::setShared(Compositor* compositor) {
    replacement = compositor;
}

X11Compositor::X11Compositor(QObject* parent)
    : X11Compositor(Options(), parent) {
}

X11Compositor::X11Compositor(Options options, QObject* parent)
    : Compositor(parent)
    , options_(std::move(options))
    , connection_(options_.display, options_.retryInterval) {
}

X11Compositor::~X11Compositor() = default;

x11::Connection* X11Compositor::open() {
    bool opened = false;
    x11::Connection* x = connection_.get(&opened);
    if (!x || !opened)
        return x;
    selectionNotify_ = 0;
    xcb_connection_t* c = x->get();
    const QDeadlineTimer deadline(options_.timeout);

    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x->screenNumber());
    const char* const names[] = {name.constData()};
    const auto atoms = x->internAtoms(names, deadline);
    if (!atoms) {
        connection_.drop();
        return nullptr;
    }
    selection_ = atoms->front();

    // XFIXES reports changes of a selection's owner; the version must be
    // agreed on before its other requests.
    x11::Batch batch(c);
    const size_t extension =
        batch.add(xcb_query_extension(c, uint16_t(std::strlen(kXFixes)), kXFixes).sequence);
    const size_t version = batch.add(
        xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence);
    if (!batch.wait(deadline)) {
        connection_.drop();
        return nullptr;
    }
    const auto* present = batch.reply<xcb_query_extension_reply_t>(extension);
    if (present && present->present && batch.reply<xcb_xfixes_query_version_reply_t>(version)) {
        selectionNotify_ = uint8_t(present->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        xcb_xfixes_select_selection_input(
            c, x->root(), selection_,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        connection_.watch(this, [this] { handleEvents(); });
    }
    qCInfo(lcPlatform) << "Watching for a compositing manager on X display" << x->displayName();
    return x;
}

bool X11Compositor::read() {
    x11::Connection* x = open();
    if (!x)
        return false;
    xcb_connection_t* c = x->get();
    // Replies read from the socket may bring events with them, which the
    // socket notifier no longer sees: look at them from the event loop.
    if (connection_.isWatching())
        QMetaObject::invokeMethod(this, &X11Compositor::handleEvents, Qt::QueuedConnection);
    x11::Batch batch(c);
    const size_t request = batch.add(xcb_get_selection_owner(c, selection_).sequence);
    if (!batch.wait(QDeadlineTimer(options_.timeout)))
        return false;
    const auto* reply = batch.reply<xcb_get_selection_owner_reply_t>(request);
    return reply && reply->owner != XCB_NONE;
}

bool X11Compositor::isActive() {
    // Read afresh until the X server reports changes; then the last answer holds.
    if (!last_ || !connection_.isWatching())
        last_ = read();
    return *last_;
}

void X11Compositor::handleEvents() {
    const bool ownerChanged = connection_.readEvents([this](const xcb_generic_event_t& event) {
        return selectionNotify_ && (event.response_type & 0x7F) == selectionNotify_;
    });
    if (!ownerChanged)
        return;
    const bool now = read();
    if (last_ == now)
        return;
    last_ = now;
    qCInfo(lcPlatform) << (now ? "A compositing manager runs" : "No compositing manager runs");
    emit changed();
}

} // namespace platform
