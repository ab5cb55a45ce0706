#include "platform/X11Compositor.h"

#include "platform/Logging.h"

#include <QGuiApplication>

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
    const QDeadlineTimer deadline(options_.timeout);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x->screenNumber());
    const char* const names[] = {name.constData()};
    const auto atoms = x->internAtoms(names, deadline);
    if (!atoms || !owner_.watch(*x, atoms->front(), deadline)) {
        connection_.drop();
        return nullptr;
    }
    if (owner_.reportsChanges())
        connection_.watch(this, [this] { handleEvents(); });
    qCInfo(lcPlatform) << "Watching for a compositing manager on X display" << x->displayName();
    return x;
}

bool X11Compositor::read() {
    x11::Connection* x = open();
    if (!x)
        return false;
    // Replies read from the socket may bring events with them, which the
    // socket notifier no longer sees: look at them from the event loop.
    if (connection_.isWatching())
        QMetaObject::invokeMethod(this, &X11Compositor::handleEvents, Qt::QueuedConnection);
    const auto owner = owner_.read(*x, QDeadlineTimer(options_.timeout));
    return owner && *owner != XCB_NONE;
}

bool X11Compositor::isActive() {
    // Read afresh until the X server reports changes; then the last answer holds.
    if (!last_ || !connection_.isWatching())
        last_ = read();
    return *last_;
}

void X11Compositor::handleEvents() {
    const bool ownerChanged = connection_.readEvents(
        [this](const xcb_generic_event_t& event) { return owner_.isChange(event); });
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
