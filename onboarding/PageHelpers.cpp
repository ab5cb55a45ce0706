#include "onboarding/PageHelpers.h"

#include "onboarding/BundleResources.h"
#include "platform/InstalledApplications.h"
#include "ui/AppLogo.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"
#include "ui/Views.h"

#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace onboarding {
namespace {

// Radial glow from the centre out to the edges of its bounds. A glow that
// reaches past the bottom of its page would be cut there in a straight line
// (the navigation bar starts there): it fades out over the last kFade points
// above the page's bottom edge instead.
class GlowOrb : public QWidget {
public:
    static constexpr qreal kFade = 60;

    GlowOrb(QWidget* parent, qreal opacity)
        : QWidget(parent)
        , opacity_(opacity) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal ratio = devicePixelRatioF();
        QImage glow(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        glow.setDevicePixelRatio(ratio);
        glow.fill(Qt::transparent);
        QPainter painter(&glow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(width() / 2.0, height() / 2.0);
        QRadialGradient radial(QPointF(0, 0), 1.0);
        radial.setColorAt(0.0, ui::withAlpha(ui::kOrange(), 0.6));
        radial.setColorAt(0.5, ui::withAlpha(ui::kOrange(), 0.1));
        radial.setColorAt(1.0, ui::withAlpha(ui::kOrange(), 0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(radial);
        painter.drawRect(QRectF(-1, -1, 2, 2));
        painter.resetTransform();

        // The page's bottom edge in the orb's coordinates.
        const qreal edge = parentWidget() ? parentWidget()->height() - y() : height();
        if (edge < height()) {
            QLinearGradient fade(QPointF(0, edge - kFade), QPointF(0, edge));
            fade.setColorAt(0, Qt::black);
            fade.setColorAt(1, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(rect(), fade);
        }
        painter.end();

        QPainter widget(this);
        widget.setOpacity(opacity_);
        widget.drawImage(QPointF(0, 0), glow);
    }

private:
    qreal opacity_;
};

constexpr qreal kIconSide = 44;
constexpr qreal kCaptionOverhang = 10;

} // namespace

QWidget* addGlowOrb(QWidget* view, qreal x, qreal y, qreal w, qreal h, qreal opacity) {
    auto* orb = new GlowOrb(view, opacity);
    ui::place(orb, view, QRectF(x, y, w, h));
    return orb;
}

QLabel* addSectionLabel(QWidget* view, const QString& text, qreal x, qreal y) {
    QFont font = ui::systemFont(12, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2.4);
    return ui::makeLabel(view, QRectF(x, y, 200, 18), text, font, ui::kOrangeLight());
}

QPixmap productLogo(const QSizeF& size) {
    const QPixmap logo = ui::loadPicture(
        bundleResource(QStringLiteral("veilstone-logo"), QStringLiteral("svg")), size);
    if (!logo.isNull())
        return logo;
    return ui::applicationIcon().pixmap(size.toSize(), 2.0);
}

QWidget* makeAnimAppIcon(QWidget* parent, const QString& bundleId, const QString& fallbackSymbol,
                         const QString& label, const QColor& labelColor, const QRectF& frame,
                         const QString& svgName) {
    const qreal w = frame.width();
    const qreal h = frame.height();
    auto* tile =
        new ui::LayerView(parent, frame.adjusted(-kCaptionOverhang, 0, kCaptionOverhang, 0));

    auto* icon = new ui::ImageView(
        tile, QRectF(kCaptionOverhang + (w - kIconSide) / 2, h - kIconSide, kIconSide, kIconSide));
    icon->setLayerStyle(ui::LayerStyle{Qt::transparent, 10, 0, {}});

    QPixmap picture;
    if (!svgName.isEmpty()) {
        picture = ui::loadPicture(findPicture(svgName, QStringLiteral("svg")),
                                  QSizeF(kIconSide, kIconSide));
        if (!picture.isNull())
            icon->setScaling(ui::ImageView::Scaling::AxesIndependently);
    }
    if (picture.isNull()) {
        platform::InstalledApplications& applications = platform::InstalledApplications::shared();
        if (const auto application = applications.find(bundleId))
            picture = applications.icon(*application).pixmap(QSize(kIconSide, kIconSide), 2.0);
    }
    if (picture.isNull()) {
        // The symbol keeps its own size, centred on the tinted square.
        picture = ui::symbolImage(fallbackSymbol, 18, QFont::Medium, labelColor);
        icon->setScaling(ui::ImageView::Scaling::ProportionallyDown);
        icon->setLayerStyle(ui::LayerStyle{ui::withAlpha(labelColor, 0.15), 12, 0, {}});
    }
    icon->setPixmap(picture);

    auto* caption =
        ui::makeLabel(tile, QRectF(0, h - kIconSide - 18, w + 2 * kCaptionOverhang, 14), label,
                      ui::systemFont(10, QFont::DemiBold), ui::white(0.6), Qt::AlignHCenter);
    caption->setObjectName(QStringLiteral("caption"));
    icon->setObjectName(QStringLiteral("icon"));
    return tile;
}

} // namespace onboarding
