// The how-it-works page's animated story: the editor and browser tiles fade
// in, the agent's logo joins them with connector lines, a recording starts
// with two panels of secrets, the secrets blur, and everything fades out
// before the story starts again. A caption above the diagram follows along.
#pragma once

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace onboarding {

// The views the story animates, each made at alpha 0.
struct HowItWorksViews {
    QPointer<QWidget> editorTile, browserTile, logo, productName;
    QPointer<QWidget> connector, recordingPill, leftPanel, rightPanel;
    QPointer<QLabel> caption;
    QList<QPointer<QWidget>> panelLines; // the six lines that blur

    QList<QWidget*> animated() const;
};

// The story's timeline, one tick every kTickMs. At kFadeOutTick everything
// fades out; the count starts again only once that fade has finished.
class HowItWorksAnimation : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;
    static constexpr int kTilesTick = 5;
    static constexpr int kLogoTick = 18;
    static constexpr int kRecordingTick = 35;
    static constexpr int kBlurTick = 55;
    static constexpr int kFadeOutTick = 95;
    static constexpr qreal kBlurRadius = 8.0;

    static QString tilesCaption();
    static QString logoCaption();
    static QString recordingCaption();

    HowItWorksAnimation(HowItWorksViews views, QObject* owner);

    void tick();
    int ticks() const { return ticks_; }

private:
    void setCaption(const QString& text);
    void setCaptionColor(const QColor& color);
    void setPanelBlur(qreal radius);

    HowItWorksViews views_;
    int ticks_ = 0;
};

} // namespace onboarding
