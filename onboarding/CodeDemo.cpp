#include "onboarding/CodeDemo.h"

#include "onboarding/OnboardingWindow.h"
#include "ui/Fonts.h"
#include "ui/LayerEffect.h"
#include "ui/Motion.h"
#include "ui/Palette.h"
#include "ui/Views.h"

#include <QFontMetricsF>
#include <QLabel>

namespace onboarding {
namespace {

constexpr qreal kWidth = 564;
constexpr qreal kLineHeight = 24;
constexpr qreal kFirstLineY = 176;
constexpr qreal kCodeX = 44;

QList<QWidget*> descendants(QWidget* root) {
    QList<QWidget*> all;
    for (QWidget* child : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        all << child;
        all << descendants(child);
    }
    return all;
}

bool isSensitive(const QWidget* view) {
    return view->objectName().startsWith(QLatin1String(kSensitivePrefix));
}

QWidget* makeDot(QWidget* parent, const QRectF& frame, const QColor& color, qreal radius) {
    return new ui::LayerView(parent, frame, ui::LayerStyle{color, radius, 0, {}});
}

void buildTitleBar(QWidget* editor) {
    auto* bar = new ui::LayerView(editor, QRectF(0, 212, kWidth, 28));
    makeDot(bar, QRectF(0, 0, kWidth, 1), ui::white(0.06), 0);
    const char16_t* const dots[] = {u"#FF5F57", u"#FEBC2E", u"#28C840"};
    for (int i = 0; i < 3; ++i)
        makeDot(bar, QRectF(14 + 14 * i, 10, 7, 7), ui::colorFromHex(dots[i]), 3.5);
    ui::makeLabel(bar, QRectF(242, 6, 80, 14), QStringLiteral("config.ts"), ui::monospacedFont(10),
                  ui::white(0.2), Qt::AlignHCenter);
}

void buildRecBadge(QWidget* editor) {
    // The desktop's standard red.
    static const QColor systemRed(0xFF, 0x3B, 0x30);
    auto* badge =
        new ui::LayerView(editor, QRectF(468, 16, 80, 36), ui::LayerStyle{systemRed, 10, 0, {}});
    makeDot(badge, QRectF(14, 13, 10, 10), Qt::white, 5);
    ui::makeLabel(badge, QRectF(30, 9, 40, 18), QStringLiteral("REC"),
                  ui::systemFont(14, QFont::Bold), Qt::white);
    badge->setObjectName(QLatin1String(kRecBadgeName));
    ui::setAlpha(badge, 0.0);
}

void buildLines(QWidget* editor) {
    const QFont numberFont = ui::monospacedFont(11);
    const QFont codeFont = ui::monospacedFont(13);
    const QFontMetricsF metrics(codeFont);
    const QList<CodeLine>& lines = codeDemoLines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const CodeLine& line = lines[i];
        const qreal y = kFirstLineY - kLineHeight * qreal(i);
        ui::makeLabel(editor, QRectF(10, y, 20, kLineHeight), line.number, numberFont,
                      ui::white(0.15), Qt::AlignRight);
        qreal x = kCodeX;
        for (qsizetype s = 0; s < line.segments.size(); ++s) {
            const CodeSegment& segment = line.segments[s];
            // Segments follow on at their exact advance, so the characters
            // keep to the font's grid; the label reaches a point further, so
            // rounding never cuts off the last glyph.
            const qreal width = metrics.horizontalAdvance(segment.text);
            QLabel* label = ui::makeLabel(editor, QRectF(x, y, width + 1, kLineHeight),
                                          segment.text, codeFont, segment.color);
            if (s == line.sensitive) {
                label->setObjectName(QLatin1String(kSensitivePrefix) + QString::number(i));
                ui::layer(label); // blurs spill past its edges
            }
            x += width;
        }
    }
}

} // namespace

const QList<CodeLine>& codeDemoLines() {
    const QColor& P = ui::kCodePurple();
    const QColor& R = ui::kCodeRed();
    const QColor& G = ui::kCodeGreen();
    const QColor& B = ui::kCodeBlue();
    const QColor W = ui::white(0.4);
    static const QList<CodeLine> lines{
        {QStringLiteral("1"),
         {{QStringLiteral("const "), P},
          {QStringLiteral("apiUrl"), R},
          {QStringLiteral(" = "), W},
          {QStringLiteral("\"https://api.example.com\""), G}}},
        {QStringLiteral("2"),
         {{QStringLiteral("const "), P},
          {QStringLiteral("token"), R},
          {QStringLiteral(" = "), W},
          {QStringLiteral("\"iv_ufmq_4Hw7Ob3Xf3Ie4Kv\""), G}},
         3},
        {QStringLiteral("3"),
         {{QStringLiteral("const "), P},
          {QStringLiteral("dbPass"), R},
          {QStringLiteral(" = "), W},
          {QStringLiteral("\"Gr4nite_Bl0ck!\""), G}},
         3},
        {QStringLiteral("4"), {}},
        {QStringLiteral("5"),
         {{QStringLiteral("fetch"), B},
          {QStringLiteral("("), W},
          {QStringLiteral("apiUrl"), R},
          {QStringLiteral(", {"), W}}},
        {QStringLiteral("6"),
         {{QStringLiteral("  headers"), R},
          {QStringLiteral(": { "), W},
          {QStringLiteral("\"Auth\""), G},
          {QStringLiteral(": "), W},
          {QStringLiteral("token"), R},
          {QStringLiteral(" }"), W}}},
    };
    return lines;
}

CodeDemoAnimation::CodeDemoAnimation(QWidget* editor)
    : QObject(editor)
    , editor_(editor) {
    setObjectName(QStringLiteral("codeDemoAnimation"));
}

void CodeDemoAnimation::tick() {
    if (!editor_)
        return;
    ++ticks_;
    if (ticks_ != kBadgeTick && ticks_ != kBlurTick && ticks_ != kCycleTicks)
        return;
    const QList<QWidget*> views = descendants(editor_);
    if (ticks_ == kBadgeTick) {
        for (QWidget* view : views)
            if (view->objectName() == QLatin1String(kRecBadgeName))
                ui::animateAlpha(view, 1.0, kFadeMs, ui::defaultCurve());
    } else if (ticks_ == kBlurTick) {
        for (QWidget* view : views)
            if (isSensitive(view))
                ui::layer(view).setBlurRadius(kBlurRadius);
    } else {
        ticks_ = 0;
        for (QWidget* view : views) {
            if (view->objectName() == QLatin1String(kRecBadgeName))
                ui::animateAlpha(view, 0.0, kFadeMs, ui::defaultCurve());
            if (isSensitive(view))
                ui::layer(view).setBlurRadius(0.0);
        }
    }
}

QWidget* buildCodeDemo(OnboardingWindow& window, QWidget* parent, const QRectF& frame) {
    const ui::LayerStyle look{ui::colorFromHex(u"#111113"), 16, 1, ui::white(0.06)};
    // The drop shadow comes from a plain view of the same shape just beneath
    // the editor: it is blurred once, not again each time the badge or a
    // value inside the editor changes.
    auto* shadow = new ui::LayerView(parent, frame, ui::LayerStyle{look.background, 16, 0, {}});
    shadow->setObjectName(QStringLiteral("codeDemoShadow"));
    shadow->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::layer(shadow).setShadow(ui::withAlpha(Qt::black, 0.4), 16.0 / 2.0, QPointF(0, 4));

    auto* editor = new ui::LayerView(parent, frame, look);
    editor->setObjectName(QStringLiteral("codeDemo"));
    buildTitleBar(editor);
    buildRecBadge(editor);
    buildLines(editor);

    QPointer<CodeDemoAnimation> animation = new CodeDemoAnimation(editor);
    window.startCodeTimer(CodeDemoAnimation::kTickMs, [animation] {
        if (animation)
            animation->tick();
    });
    return editor;
}

} // namespace onboarding
