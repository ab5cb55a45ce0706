// The how-it-works page: the section label and title, a caption line, and
// the diagram panel whose story HowItWorksAnimation plays.
#include "onboarding/HowItWorksDiagram.h"
#include "onboarding/InstalledEditor.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PageHelpers.h"
#include "ui/Fonts.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/Views.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace onboarding {
namespace {

constexpr qreal kPanelWidth = 556;
constexpr qreal kPanelHeight = 294;

// Two elbows from the logo's centre out and down to the tops of the tiles.
class ConnectorView : public QWidget {
public:
    explicit ConnectorView(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto at = [this](qreal x, qreal y) { return QPointF(x, height() - y); };
        QPainterPath path;
        path.moveTo(at(278, 206.28));
        path.lineTo(at(139, 206.28));
        path.lineTo(at(139, 158.2));
        path.moveTo(at(278, 206.28));
        path.lineTo(at(417, 206.28));
        path.lineTo(at(417, 158.2));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(ui::withAlpha(ui::kOrange(), 0.3), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
};

ui::LayerStyle mockPanelStyle() {
    return ui::LayerStyle{ui::colorFromHex(u"#111113"), 10, 1, ui::white(0.06)};
}

// A mock panel of three centred lines, top to bottom, each of which can blur.
QWidget* addMockPanel(QWidget* diagram, qreal x, const QStringList& lines,
                      const QList<QColor>& colors, const QFont& font,
                      QList<QPointer<QWidget>>& panelLines) {
    auto* panel = new ui::LayerView(diagram, QRectF(x, 12, 222.4, 80), mockPanelStyle());
    const qreal rows[] = {48, 30, 12};
    for (int i = 0; i < 3; ++i) {
        QLabel* line = ui::makeLabel(panel, QRectF(0, rows[i], 222.4, 14), lines[i], font,
                                     colors[i], Qt::AlignHCenter);
        line->setObjectName(QStringLiteral("panelLine"));
        ui::layer(line); // blurs spill past its edges
        panelLines << line;
    }
    return panel;
}

QLabel* addTitle(QWidget* page) {
    QLabel* title = ui::makeLabel(page, QRectF(32, 366, 400, 46), QString(),
                                  ui::systemFont(40, QFont::Black), Qt::white);
    title->setTextFormat(Qt::RichText);
    title->setText(QStringLiteral("<span style=\"color:#ffffff\">How It </span>"
                                  "<span style=\"color:%1\">Works</span>")
                       .arg(ui::kOrangeLight().name()));
    title->setObjectName(QStringLiteral("title"));
    return title;
}

HowItWorksViews buildDiagram(QWidget* diagram) {
    HowItWorksViews views;

    auto* logo = new ui::ImageView(diagram, QRectF(254, 182.28, 48, 48));
    logo->setPixmap(productLogo(QSizeF(48, 48)));
    ui::layer(logo).setShadow(ui::withAlpha(ui::kOrange(), 0.3), 10.0 / 2.0, QPointF(0, 2));
    views.logo = logo;

    views.productName =
        ui::makeLabel(diagram, QRectF(243, 164.28, 70, 14), QStringLiteral("Veilstone"),
                      ui::systemFont(10, QFont::DemiBold), ui::white(0.6), Qt::AlignHCenter);

    views.editorTile = makeAnimAppIcon(diagram, installedEditorBundleId(),
                                       QStringLiteral("curlybraces"), QStringLiteral("Code Editor"),
                                       ui::colorFromHex(u"#007ACC"), QRectF(114, 88.2, 50, 70));
    views.browserTile =
        makeAnimAppIcon(diagram, QStringLiteral("com.google.Chrome"), QStringLiteral("globe"),
                        QStringLiteral("Browsers"), ui::colorFromHex(u"#4285F4"),
                        QRectF(392, 88.2, 50, 70), QStringLiteral("chromium"));

    auto* connector = new ConnectorView(diagram);
    ui::place(connector, diagram, QRectF(0, 0, kPanelWidth, kPanelHeight));
    connector->stackUnder(logo);
    views.connector = connector;

    auto* pill = new ui::LayerView(diagram, QRectF(248, 262, 60, 24),
                                   ui::LayerStyle{ui::kFailureRed(), 12, 0, {}});
    ui::makeLabel(pill, QRectF(0, 3, 60, 16), QStringLiteral("\u25CF REC"),
                  ui::monospacedFont(10, QFont::Bold), Qt::white, Qt::AlignHCenter);
    views.recordingPill = pill;

    views.leftPanel =
        addMockPanel(diagram, 27.8,
                     {QStringLiteral("API_KEY = sk-rtq847..."),
                      QStringLiteral("TOKEN = ghp_mnb352..."), QStringLiteral("DB_PASS = walrus5")},
                     {ui::kCodeGreen(), ui::kCodeRed(), ui::kCodePurple()}, ui::monospacedFont(10),
                     views.panelLines);
    const QColor plain = ui::white(0.7);
    views.rightPanel =
        addMockPanel(diagram, 305.8,
                     {QStringLiteral("Email: dev@acme.io"), QStringLiteral("IP: 192.168.1.104"),
                      QStringLiteral("Card: 5309 1847 ****")},
                     {plain, plain, plain}, ui::systemFont(10), views.panelLines);

    views.editorTile->setObjectName(QStringLiteral("editorTile"));
    views.browserTile->setObjectName(QStringLiteral("browserTile"));
    views.logo->setObjectName(QStringLiteral("logo"));
    views.productName->setObjectName(QStringLiteral("productName"));
    views.connector->setObjectName(QStringLiteral("connector"));
    views.recordingPill->setObjectName(QStringLiteral("recordingPill"));
    views.leftPanel->setObjectName(QStringLiteral("leftPanel"));
    views.rightPanel->setObjectName(QStringLiteral("rightPanel"));
    return views;
}

} // namespace

void showHowItWorksPage(OnboardingWindow& window) {
    QWidget* page = window.pageContainer();
    addGlowOrb(page, 110, 156, 400, 400, 0.1);
    addSectionLabel(page, QStringLiteral("HOW IT WORKS"), kSectionLabelX, kSectionLabelY);
    addTitle(page);

    QLabel* caption = ui::makeLabel(page, QRectF(32, 342, 556, 20), QString(),
                                    ui::systemFont(14, QFont::Medium), ui::white(0.5));
    caption->setObjectName(QStringLiteral("stepCaption"));

    auto* diagram = new ui::LayerView(page, QRectF(32, 32, kPanelWidth, kPanelHeight),
                                      ui::LayerStyle{ui::white(0.03), 16, 1, ui::white(0.06)});
    diagram->setObjectName(QStringLiteral("diagram"));

    HowItWorksViews views = buildDiagram(diagram);
    views.caption = caption;
    for (QWidget* view : views.animated())
        ui::setAlpha(view, 0.0);

    QPointer<HowItWorksAnimation> animation = new HowItWorksAnimation(std::move(views), diagram);
    window.startHowItWorksTimer(HowItWorksAnimation::kTickMs, [animation] {
        if (animation)
            animation->tick();
    });
}

} // namespace onboarding
