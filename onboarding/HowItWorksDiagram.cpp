#include "onboarding/HowItWorksDiagram.h"

#include "ui/LayerEffect.h"
#include "ui/Motion.h"
#include "ui/Palette.h"

namespace onboarding {
namespace {

constexpr int kTilesFadeMs = 500;
constexpr int kCaptionFadeMs = 300;
constexpr int kLogoFadeMs = 400;
constexpr int kRecordingFadeMs = 300;
constexpr int kFadeOutMs = 400;

QColor restingCaptionColor() {
    return ui::white(0.5);
}

// Fades every view to `to` together; done runs once, when the fade ends.
void fadeTogether(const QList<QWidget*>& views, qreal to, int durationMs,
                  std::function<void()> done = {}) {
    bool first = true;
    for (QWidget* view : views) {
        ui::animateAlpha(view, to, durationMs, ui::defaultCurve(),
                         first ? std::move(done) : std::function<void()>());
        first = false;
    }
}

QList<QWidget*> present(std::initializer_list<QWidget*> views) {
    QList<QWidget*> result;
    for (QWidget* view : views)
        if (view)
            result << view;
    return result;
}

} // namespace

QList<QWidget*> HowItWorksViews::animated() const {
    return present({editorTile, browserTile, logo, productName, connector, recordingPill, leftPanel,
                    rightPanel, caption});
}

QString HowItWorksAnimation::tilesCaption() {
    return QStringLiteral("Install extensions in your editor and browser");
}

QString HowItWorksAnimation::logoCaption() {
    return QStringLiteral("Veilstone connects them together");
}

QString HowItWorksAnimation::recordingCaption() {
    return QStringLiteral("Start recording \u2014 secrets hide automatically");
}

HowItWorksAnimation::HowItWorksAnimation(HowItWorksViews views, QObject* owner)
    : QObject(owner)
    , views_(std::move(views)) {
    setObjectName(QStringLiteral("howItWorksAnimation"));
}

void HowItWorksAnimation::setCaption(const QString& text) {
    if (views_.caption)
        views_.caption->setText(text);
}

void HowItWorksAnimation::setCaptionColor(const QColor& color) {
    if (!views_.caption)
        return;
    QPalette palette = views_.caption->palette();
    palette.setColor(QPalette::WindowText, color);
    views_.caption->setPalette(palette);
}

void HowItWorksAnimation::setPanelBlur(qreal radius) {
    for (const QPointer<QWidget>& line : views_.panelLines)
        if (line)
            ui::layer(line).setBlurRadius(radius);
}

void HowItWorksAnimation::tick() {
    ++ticks_;
    switch (ticks_) {
    case kTilesTick:
        fadeTogether(present({views_.editorTile, views_.browserTile}), 1.0, kTilesFadeMs);
        setCaption(tilesCaption());
        fadeTogether(present({views_.caption}), 1.0, kCaptionFadeMs);
        break;
    case kLogoTick:
        fadeTogether(present({views_.logo, views_.productName, views_.connector}), 1.0,
                     kLogoFadeMs);
        setCaption(logoCaption());
        break;
    case kRecordingTick:
        fadeTogether(present({views_.recordingPill, views_.leftPanel, views_.rightPanel}), 1.0,
                     kRecordingFadeMs);
        setCaption(recordingCaption());
        setCaptionColor(ui::withAlpha(ui::kEmerald(), 0.8));
        break;
    case kBlurTick:
        setPanelBlur(kBlurRadius);
        break;
    case kFadeOutTick: {
        // The count starts again once everything has faded out; the ticks in
        // between do nothing.
        QPointer<HowItWorksAnimation> self(this);
        fadeTogether(views_.animated(), 0.0, kFadeOutMs, [self] {
            if (!self)
                return;
            self->setPanelBlur(0.0);
            self->setCaptionColor(restingCaptionColor());
            self->ticks_ = 0;
        });
        break;
    }
    default:
        break;
    }
}

} // namespace onboarding
