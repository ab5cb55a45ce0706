#include "platform/X11TrayColors.h"

#include "platform/Logging.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

class NoTrayColors final : public TrayColors {
public:
    std::optional<QColor> foreground() override { return std::nullopt; }
};

TrayColors* replacement = nullptr;

TrayColors* makeSystemColors() {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return new X11TrayColors();
    return new NoTrayColors();
}

quint16 channel(uint32_t value) {
    return quint16(std::min<uint32_t>(value, 0xFFFF));
}

} // namespace

TrayColors& TrayColors::shared() {
    if (replacement)
        return *replacement;
    static TrayColors* const system = makeSystemColors();
    return *system;
}

void TrayColors::setShared(TrayColors* colors) {
    replacement = colors;
}

X11TrayColors::X11TrayColors(QObject* parent)
    : X11TrayColors(Options(), parent) {
}

X11TrayColors::X11TrayColors(Options options, QObject* parent)
    : TrayColors(parent)
    , options_(std::move(options))
    , connection_(options_.display, options_.retryInterval) {
}

X11TrayColors::~X11TrayColors() = default;

x11::Connection* X11TrayColors::open() {
    bool opened = false;
    x11::Connection* x = connection_.get(&opened);
    if (!x || !opened)
        return x;
    watchedOwner_ = XCB_NONE;

    const QDeadlineTimer deadline(options_.timeout);
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(x->screenNumber());
    const char* const names[AtomCount] = {selection.constData(), "_NET_SYSTEM_TRAY_COLORS"};
    const auto atoms = x->internAtoms(names, deadline);
    if (!atoms || !owner_.watch(*x, atoms->at(Selection), deadline)) {
        connection_.drop();
        return nullptr;
    }
    atoms_ = *atoms;
    connection_.watch(this, [this] { handleEvents(); });
    qCInfo(lcPlatform) << "Reading the tray's colours from X display" << x->displayName();
    return x;
}

std::optional<QColor> X11TrayColors::read() {
    x11::Connection* x = open();
    if (!x)
        return std::nullopt;
    xcb_connection_t* c = x->get();
    const QDeadlineTimer deadline(options_.timeout);
    x11::SigpipeGuard guard;
    // Replies read from the socket may bring events with them, which the
    // socket notifier no longer sees: look at them from the event loop.
    QMetaObject::invokeMethod(this, &X11TrayColors::handleEvents, Qt::QueuedConnection);

    const std::optional<xcb_window_t> read = owner_.read(*x, deadline);
    if (!read)
        return std::nullopt;
    const xcb_window_t owner = *read;
    if (owner != watchedOwner_) {
        watchedOwner_ = owner;
        // Hear of its colours changing. An owner already gone answers with
        // an error, which the event handling passes over.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (owner != XCB_NONE)
            xcb_change_window_attributes(c, owner, XCB_CW_EVENT_MASK, &mask);
    }
    if (owner == XCB_NONE)
        return std::nullopt;

    x11::Batch batch(c);
    const size_t request =
        batch.add(xcb_get_property(c, 0, owner, atoms_[Colors], XCB_ATOM_CARDINAL, 0, 12).sequence);
    if (!batch.wait(deadline))
        return std::nullopt;
    const auto [values, count] = x11::values32(batch.reply<xcb_get_property_reply_t>(request));
    if (count < 3)
        return std::nullopt;
    return QColor(
        QRgba64::fromRgba64(channel(values[0]), channel(values[1]), channel(values[2]), 0xFFFF));
}

std::optional<QColor> X11TrayColors::foreground() {
    last_ = read();
    return last_;
}

void X11TrayColors::handleEvents() {
    const bool trayChanged = connection_.readEvents([this](const xcb_generic_event_t& event) {
        if (owner_.isChange(event))
            return true;
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(&event);
        return property->window == watchedOwner_ && property->atom == atoms_[Colors];
    });
    if (!trayChanged)
        return;
    const std::optional<QColor> now = read();
    if (now == last_)
        return;
    last_ = now;
    emit changed();
}

} // namespace platform
