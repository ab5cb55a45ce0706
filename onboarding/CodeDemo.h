// The welcome page's little code editor that plays what the agent does: a
// short configuration file is on screen, a red "REC" badge fades in as if a
// screen recording had started, and the two secret values blur. The story
// loops every 6.2 s while the page is shown.
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class OnboardingWindow;
class QRectF;
class QWidget;

namespace onboarding {

struct CodeSegment {
    QString text;
    QColor color;
};

struct CodeLine {
    QString number;
    QList<CodeSegment> segments;
    int sensitive = -1; // index of the segment that blurs; -1 for none
};

// The six lines on screen.
const QList<CodeLine>& codeDemoLines();

// Object names the animation looks for among the editor's descendants.
inline constexpr char kRecBadgeName[] = "recBadge";
inline constexpr char kSensitivePrefix[] = "sensitive_";

// The demo's timeline, one tick every kTickMs: the badge fades in at
// kBadgeTick, the values blur at kBlurTick, and at kCycleTicks both are undone
// and the count starts again. It belongs to the editor view it animates.
class CodeDemoAnimation : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;
    static constexpr int kBadgeTick = 18;
    static constexpr int kBlurTick = 26;
    static constexpr int kCycleTicks = 62;
    static constexpr int kFadeMs = 300;
    static constexpr qreal kBlurRadius = 8.0;

    explicit CodeDemoAnimation(QWidget* editor);

    void tick();
    int ticks() const { return ticks_; }

private:
    QPointer<QWidget> editor_;
    int ticks_ = 0;
};

// Builds the editor view (564 × 240) as a child of parent at frame (origin at
// the parent's bottom-left corner) and starts its animation on the window's
// code timer.
QWidget* buildCodeDemo(OnboardingWindow& window, QWidget* parent, const QRectF& frame);

} // namespace onboarding
