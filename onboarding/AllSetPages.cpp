// The last two pages of the first-run guide. "ALL SET" lists what the agent
// does and invites the user to start a screen recording; "TRAY ICON" shows
// the two looks of the tray shield on two illustrated cards and a tip card.
// Both are static: no timer, no state, no controls of their own.
#include "onboarding/OnboardingPages.h"

#include "onboarding/BundleResources.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PageHelpers.h"
#include "ui/Fonts.h"
#include "ui/GradientLabel.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"
#include "ui/Views.h"
#include "ui/WrappedText.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace onboarding {
namespace {

// ---- All set ----

struct Feature {
    const char* symbol;
    const char* text;
};

constexpr Feature kFeatures[] = {
    {"record.circle", "Auto-detects OBS, Zoom, Teams, Slack, and more"},
    {"eye.slash", "Secrets masked instantly \u2014 real files never changed"},
    {"globe", "Chrome extension blurs data on any web page"},
};

constexpr qreal kFirstFeatureY = 210;
constexpr qreal kFeatureSpacing = 32;
constexpr qreal kFeatureHeight = 20;

// ---- Tray icon ----

struct MiniCardLook {
    const char* picture;
    const char* symbol;
    const char* title;
    QColor titleColor;
    QColor symbolTint;
    QColor pictureBorder;
    bool glows;
    const char* description;
};

MiniCardLook miniCardLook(bool protecting) {
    if (protecting)
        return {"tray-protecting",
                "shield.fill",
                "Protecting",
                ui::kOrangeLight(),
                ui::kOrangeLight(),
                ui::withAlpha(ui::colorFromHex(u"#FF6B00"), 0.35),
                true,
                "Recording is active. Tokens, keys and passwords are hidden automatically."};
    return {"tray-not-protecting",
            "shield",
            "Not protecting",
            ui::white(0.75),
            ui::white(0.5),
            ui::white(0.09),
            false,
            "App is running. No recording detected \u2014 your data is visible as usual."};
}

constexpr qreal kPictureHeight = 110;
constexpr qreal kPictureCorner = 10;
// Room around a mini card for its picture's glow, which a widget's bounds
// would otherwise cut off.
constexpr qreal kGlowOverhang = 24;

// A rounded well with a hairline border, showing a picture across its full
// width at the picture's own aspect ratio, top edge at the top; what runs
// below the well is cut off.
class PictureWell : public QWidget {
public:
    PictureWell(QWidget* parent, const QRectF& frame, QImage picture, const QColor& border)
        : QWidget(parent)
        , picture_(std::move(picture))
        , border_(border) {
        setObjectName(QStringLiteral("pictureWell"));
        ui::place(this, parent, frame);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF bounds = rect();
        if (!picture_.isNull()) {
            QPainterPath well;
            well.addRoundedRect(bounds, kPictureCorner, kPictureCorner);
            painter.save();
            painter.setClipPath(well);
            const qreal s = bounds.width() / picture_.width() * picture_.height();
            painter.drawImage(QRectF(0, 0, bounds.width(), s), picture_);
            painter.restore();
        }
        ui::paintLayer(painter, bounds,
                       ui::LayerStyle{Qt::transparent, kPictureCorner, 1, border_});
    }

private:
    QImage picture_;
    QColor border_;
};

// A picture of the resource bundle by name and extension "png"; null when it
// is missing or does not load.
QImage bundledPicture(const char* name) {
    const QString path = bundleResource(QLatin1String(name), QStringLiteral("png"));
    return path.isEmpty() ? QImage() : QImage(path);
}

// Text wrapped at words in a fixed frame, with extra space between lines.
ui::WrappedText* addText(QWidget* parent, const QRectF& frame, const QString& text, qreal size,
                         const QColor& color, qreal lineSpacing, int maximumLines) {
    auto* label = new ui::WrappedText(text, parent);
    label->setFont(ui::systemFont(size));
    label->setColor(color);
    label->setLineSpacing(lineSpacing);
    label->setMaximumLines(maximumLines);
    ui::place(label, parent, frame);
    return label;
}

// A symbol in an image view, or nothing when the set has no such symbol.
void addSymbol(QWidget* parent, const QRectF& frame, const QString& name, qreal pointSize,
               const QColor& tint, const QString& objectName) {
    if (!ui::hasSymbol(name))
        return;
    auto* icon = new ui::ImageView(parent, frame);
    icon->setObjectName(objectName);
    icon->setScaling(ui::ImageView::Scaling::ProportionallyDown);
    icon->setPixmap(ui::symbolImage(name, pointSize, QFont::Medium, tint));
}

// One look of the tray shield: its picture over its title and description,
// in a card of w × h. The returned widget reaches kGlowOverhang past the card
// on every side, so the picture's glow has room; the card's own frames are
// measured from the card's bottom-left corner, kGlowOverhang in.
QWidget* buildMiniEnvCard(qreal w, qreal h, bool protecting) {
    const MiniCardLook look = miniCardLook(protecting);
    const qreal d = h - 120; // the text area under the picture

    auto* card = new QWidget;
    card->resize(int(w + 2 * kGlowOverhang), int(h + 2 * kGlowOverhang));
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    const auto at = [](qreal x, qreal y, qreal width, qreal height) {
        return QRectF(x + kGlowOverhang, y + kGlowOverhang, width, height);
    };

    auto* frame = new QWidget(card);
    frame->setObjectName(QStringLiteral("pictureFrame"));
    ui::place(frame, card, at(0, d + 10, w, kPictureHeight));
    if (look.glows) {
        QPainterPath glow;
        glow.addRoundedRect(QRectF(0, 0, w, kPictureHeight), kPictureCorner, kPictureCorner);
        ui::LayerEffect& layer = ui::layer(frame);
        // Radius 14 spreads like a gaussian of deviation 7; (0, -2) upwards is 2 down.
        layer.setShadow(ui::withAlpha(ui::colorFromHex(u"#FF6B00"), 0.25), 14.0 / 2.0,
                        QPointF(0, 2));
        layer.setShadowPath(glow);
    }
    new PictureWell(frame, QRectF(0, 0, w, kPictureHeight), bundledPicture(look.picture),
                    look.pictureBorder);

    ui::makeLabel(card, at(18, d - 15, w - 18, 15), QString::fromUtf8(look.title),
                  ui::systemFont(12, QFont::Bold), look.titleColor)
        ->setObjectName(QStringLiteral("title"));
    addSymbol(card, at(0, d - 13.5, 12, 12), QLatin1String(look.symbol), 10, look.symbolTint,
              QStringLiteral("symbol"));
    addText(card, at(18, 0, w - 18, d - 18), QString::fromUtf8(look.description), 10.5,
            ui::white(0.45), 2, 3)
        ->setObjectName(QStringLiteral("description"));
    return card;
}

void placeMiniEnvCard(QWidget* page, const QRectF& frame, bool protecting) {
    QWidget* card = buildMiniEnvCard(frame.width(), frame.height(), protecting);
    card->setObjectName(protecting ? QStringLiteral("protectingCard")
                                   : QStringLiteral("notProtectingCard"));
    ui::place(card, page,
              frame.adjusted(-kGlowOverhang, -kGlowOverhang, kGlowOverhang, kGlowOverhang));
}

// The orange shield as it sits in the tray, with a word on what it means.
QWidget* buildTrayTipCard(qreal w, qreal h) {
    auto* card = new ui::LayerView(nullptr, QRectF(0, 0, w, h),
                                   ui::LayerStyle{ui::white(0.03), 12, 1, ui::white(0.07)});
    const QImage picture = bundledPicture("tray-icon-active");
    if (!picture.isNull()) {
        auto* icon = new ui::ImageView(card, QRectF(14, (h - 28) / 2, 104, 28));
        icon->setObjectName(QStringLiteral("trayPicture"));
        icon->setLayerStyle(ui::LayerStyle{Qt::transparent, 6, 0, {}});
        icon->setPixmap(QPixmap::fromImage(picture));
    }
    // The text keeps its place whether or not the picture is there.
    addText(card, QRectF(130, (h - 34) / 2, w - 142, 34),
            QStringLiteral("The orange shield in your tray means Veilstone is actively hiding "
                           "sensitive data from the recording."),
            11, ui::white(0.5), 2, 3)
        ->setObjectName(QStringLiteral("tipText"));
    return card;
}

} // namespace

void showReadyPage(OnboardingWindow& window) {
    QWidget* page = window.pageContainer();
    addGlowOrb(page, 110, 28, 400, 400, 0.1);
    addSectionLabel(page, QStringLiteral("ALL SET"), kSectionLabelX, kSectionLabelY);

    for (int r = 0; r < int(std::size(kFeatures)); ++r) {
        const qreal y = kFirstFeatureY - kFeatureSpacing * r;
        addSymbol(page, QRectF(32, y + 2, 16, 16), QLatin1String(kFeatures[r].symbol), 12,
                  ui::kOrangeLight(), QStringLiteral("featureIcon%1").arg(r));
        ui::makeLabel(page, QRectF(56, y, 500, kFeatureHeight),
                      QString::fromUtf8(kFeatures[r].text), ui::systemFont(13), ui::white(0.55))
            ->setObjectName(QStringLiteral("featureText%1").arg(r));
    }

    // Under the last row, with the rows' own spacing: its top edge sits where
    // a fourth row's would end.
    const qreal closingTop =
        kFirstFeatureY - kFeatureSpacing * std::size(kFeatures) + kFeatureHeight;
    ui::makeLabel(page, QRectF(32, closingTop - 32, 520, 32),
                  QStringLiteral("Start a screen recording to see Veilstone protect your secrets "
                                 "in real time."),
                  ui::systemFont(12), ui::white(0.35), Qt::AlignLeft, true)
        ->setObjectName(QStringLiteral("closingLine"));
}

void showTrayIconPage(OnboardingWindow& window) {
    QWidget* page = window.pageContainer();
    addGlowOrb(page, 380, 236, 380, 380, 0.1);
    addSectionLabel(page, QStringLiteral("TRAY ICON"), kSectionLabelX, kSectionLabelY);

    const QFont headline = ui::systemFont(40, QFont::Black);
    ui::makeLabel(page, QRectF(32, 364, 400, 44), QStringLiteral("Shield icon"), headline,
                  ui::white(0.95));
    new ui::GradientLabel(page, QRectF(32, 322, 420, 44), QStringLiteral("reflects status."),
                          headline, {ui::colorFromHex(u"#FF6B00"), ui::colorFromHex(u"#FF9F43")},
                          171);
    addText(
        page, QRectF(32, 278, 500, 38),
        QStringLiteral("After closing onboarding, a shield appears in your tray. Its color tells "
                       "you whether Veilstone is actively protecting your screen."),
        13, ui::white(0.45), 5.2, 3)
        ->setObjectName(QStringLiteral("body"));

    placeMiniEnvCard(page, QRectF(32, 90, 270, 168), false);
    placeMiniEnvCard(page, QRectF(318, 90, 270, 168), true);

    QWidget* tip = buildTrayTipCard(556, 52);
    tip->setObjectName(QStringLiteral("tipCard"));
    ui::place(tip, page, QRectF(32, 8, 556, 52));
}

} // namespace onboarding
