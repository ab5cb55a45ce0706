#include "IntroPagesFixture.h"

#include "editors/EditorCatalogue.h"
#include "onboarding/HowItWorksDiagram.h"
#include "onboarding/InstalledEditor.h"
#include "ui/Palette.h"
#include "ui/Views.h"

#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const QStringList kAnimated{"editorTile",  "browserTile", "logo",
                            "productName", "connector",   "recordingPill",
                            "leftPanel",   "rightPanel",  "stepCaption"};

class HowItWorksPage : public IntroPagesFixture {
protected:
    OnboardingWindow& openOnPage() {
        open();
        forward();
        return *window;
    }
    onboarding::HowItWorksAnimation* animation() const {
        return find<onboarding::HowItWorksAnimation>(QStringLiteral("howItWorksAnimation"));
    }
    // The story driven by hand, its own timer stopped.
    onboarding::HowItWorksAnimation* manualStory() {
        window->howItWorksTimer()->stop();
        return animation();
    }
    static void tickTo(onboarding::HowItWorksAnimation* story, int count) {
        while (story->ticks() != count)
            story->tick();
    }
    QLabel* caption() const { return find<QLabel>(QStringLiteral("stepCaption")); }
    QList<QWidget*> panelLines() const {
        return window->pageContainer()->findChildren<QWidget*>(QStringLiteral("panelLine"));
    }
    // The names of the animated views that are (or are on their way to) shown.
    QStringList shown() const {
        QStringList names;
        for (const QString& name : kAnimated)
            if (ui::alpha(find(name)) > 0.0)
                names << name;
        return names;
    }
    // Waits for the fades to end with exactly these views shown.
    bool showsExactly(const QStringList& names) const {
        return testsupport::waitUntil([&] { return shown() == names && allSettled(); }, 2s);
    }
    bool allSettled() const {
        for (const QString& name : kAnimated) {
            const qreal alpha = ui::alpha(find(name));
            if (alpha != 0.0 && alpha != 1.0)
                return false;
        }
        return true;
    }
    int blurredViews() const {
        int count = 0;
        for (QWidget* view : window->pageContainer()->findChildren<QWidget*>())
            count += blurOf(view) > 0;
        return count;
    }
    QColor captionColor() const { return caption()->palette().color(QPalette::WindowText); }
};

TEST_F(HowItWorksPage, LaysOutLabelTitleCaptionAndDiagram) {
    openOnPage();
    QLabel* section = nullptr;
    for (QLabel* label : window->pageContainer()->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("HOW IT WORKS"))
            section = label;
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->geometry(), QRect(32, 24, 200, 18));

    auto* title = find<QLabel>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->geometry(), QRect(32, 44, 400, 46));
    QTextDocument rendered;
    rendered.setHtml(title->text());
    EXPECT_EQ(rendered.toPlainText(), QStringLiteral("How It Works"));
    EXPECT_TRUE(title->text().contains(ui::kOrangeLight().name(), Qt::CaseInsensitive));

    EXPECT_EQ(caption()->geometry(), QRect(32, 94, 556, 20));
    EXPECT_TRUE(caption()->text().isEmpty());
    QWidget* diagram = find(QStringLiteral("diagram"));
    EXPECT_EQ(diagram->geometry(), QRect(32, 130, 556, 294));

    struct Row {
        const char* name;
        QRect frame; // in the diagram, top-left origin
    };
    for (const Row& row : {
             Row{"logo", QRect(254, 64, 48, 48)},
             Row{"productName", QRect(243, 116, 70, 14)},
             Row{"editorTile", QRect(104, 136, 70, 70)}, // 10 wider each side for the caption
             Row{"browserTile", QRect(382, 136, 70, 70)},
             Row{"connector", QRect(0, 0, 556, 294)},
             Row{"recordingPill", QRect(248, 8, 60, 24)},
             Row{"leftPanel", QRect(28, 202, 222, 80)},
             Row{"rightPanel", QRect(306, 202, 222, 80)},
         }) {
        QWidget* view = find(QLatin1String(row.name));
        ASSERT_NE(view, nullptr) << row.name;
        EXPECT_EQ(view->parentWidget(), diagram) << row.name;
        EXPECT_EQ(view->geometry(), row.frame) << row.name;
    }
    // The connector lines run under everything else in the diagram.
    EXPECT_EQ(diagram->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).first(),
              find(QStringLiteral("connector")));

    QStringList lines;
    for (QWidget* line : panelLines())
        lines << qobject_cast<QLabel*>(line)->text();
    EXPECT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines.contains(QStringLiteral("API_KEY = sk-rtq847...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("TOKEN = ghp_mnb352...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("DB_PASS = walrus5")));
    // The right panel's samples: an 11-character address, a 13-character
    // private IPv4 address and a partly masked card number.
    const QRegularExpression samples(QStringLiteral(
        "^(Email: .{11}|IP: (?=[0-9.]{13}$)(10|172|192)\\.[0-9.]+|Card: \\d{4} \\d{4} \\*{4})$"));
    int matched = 0;
    for (const QString& line : lines)
        matched += samples.match(line).hasMatch();
    EXPECT_EQ(matched, 3);
    EXPECT_EQ(shown(), QStringList()); // everything starts hidden
}

TEST_F(HowItWorksPage, StoryStepsThroughItsCycleAndStartsAgain) {
    openOnPage();
    onboarding::HowItWorksAnimation* story = manualStory();
    ASSERT_NE(story, nullptr);
    const QColor resting = ui::white(0.5);
    const QColor recording = ui::withAlpha(ui::kEmerald(), 0.8);

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_LT(story->ticks(), 5); // the window's timer may have ticked before it stopped
        tickTo(story, 4);
        EXPECT_EQ(shown(), QStringList());

        tickTo(story, 5);
        EXPECT_TRUE(showsExactly({"editorTile", "browserTile", "stepCaption"}))
            << shown().join(' ').toStdString();
        EXPECT_EQ(caption()->text(),
                  QStringLiteral("Install extensions in your editor and browser"));
        EXPECT_EQ(captionColor(), resting);

        tickTo(story, 18);
        EXPECT_TRUE(showsExactly(
            {"editorTile", "browserTile", "logo", "productName", "connector", "stepCaption"}))
            << shown().join(' ').toStdString();
        EXPECT_EQ(caption()->text(), QStringLiteral("Veilstone connects them together"));

        tickTo(story, 35);
        EXPECT_TRUE(showsExactly(kAnimated)) << shown().join(' ').toStdString();
        EXPECT_EQ(caption()->text(),
                  QStringLiteral("Start recording \u2014 secrets hide automatically"));
        EXPECT_EQ(captionColor(), recording);
        EXPECT_EQ(blurredViews(), 0);

        tickTo(story, 55); // only the six panel lines blur
        for (QWidget* line : panelLines())
            EXPECT_EQ(blurOf(line), 8.0);
        EXPECT_EQ(blurredViews(), 6);

        tickTo(story, 95); // everything fades out; the count restarts once it has
        ASSERT_TRUE(testsupport::waitUntil([&] { return story->ticks() == 0; }));
        EXPECT_EQ(shown(), QStringList());
        EXPECT_EQ(blurredViews(), 0);
        EXPECT_EQ(captionColor(), resting);
        // The caption keeps its last text while hidden.
        EXPECT_EQ(caption()->text(),
                  QStringLiteral("Start recording \u2014 secrets hide automatically"));
    }
}

TEST_F(HowItWorksPage, TicksDuringTheFadeOutDoNothing) {
    openOnPage();
    onboarding::HowItWorksAnimation* story = manualStory();
    tickTo(story, 95);
    tickTo(story, 120); // more ticks than the fade takes, before it ends
    EXPECT_EQ(blurredViews(), 6);
    ASSERT_TRUE(testsupport::waitUntil([&] { return story->ticks() == 0; }));
    EXPECT_EQ(shown(), QStringList());
}

TEST_F(HowItWorksPage, WindowTimerDrivesTheStory) {
    openOnPage();
    QTimer* timer = window->howItWorksTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(window->codeTimer(), nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return animation()->ticks() >= 3; }));
}

TEST_F(HowItWorksPage, LeavingMidFadeOutLeavesNothingBehind) {
    openOnPage();
    onboarding::HowItWorksAnimation* story = manualStory();
    tickTo(story, 95);
    QPointer<onboarding::HowItWorksAnimation> old(story);

    window->nextButtonView()->button()->click(); // while the fade-out runs
    EXPECT_EQ(window->howItWorksTimer(), nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window->isSliding(); }));
    EXPECT_TRUE(old.isNull());
    testsupport::spin(500ms); // the fade's end finds nothing to touch

    back();
    ASSERT_NE(animation(), nullptr);
    EXPECT_LT(animation()->ticks(), 5);
    EXPECT_EQ(shown(), QStringList());
    EXPECT_EQ(blurredViews(), 0);
    EXPECT_TRUE(caption()->text().isEmpty());
    EXPECT_EQ(captionColor(), ui::white(0.5));
}

struct EditorCase {
    const char* title;
    QStringList installed;
    qsizetype expected; // catalogue row
};

void PrintTo(const EditorCase& editorCase, std::ostream* out) {
    *out << editorCase.title;
}

class HowItWorksPageEditors : public HowItWorksPage,
                              public ::testing::WithParamInterface<EditorCase> {};

TEST_P(HowItWorksPageEditors, EditorTileShowsTheFirstInstalledEditor) {
    const QList<editors::CatalogueRow>& rows = editors::catalogue();
    for (const QString& name : GetParam().installed) {
        const auto row =
            std::find_if(rows.begin(), rows.end(),
                         [&](const editors::CatalogueRow& r) { return r.name == name; });
        ASSERT_NE(row, rows.end());
        QPixmap icon(64, 64);
        icon.fill(QColor::fromHsv(int(row - rows.begin()) * 60, 255, 255));
        applications.installed.insert(row->bundleId, QIcon(icon));
    }
    const editors::CatalogueRow& expected = rows[GetParam().expected];
    EXPECT_EQ(onboarding::installedEditorBundleId(), expected.bundleId);

    openOnPage();
    auto* icon = find(QStringLiteral("editorTile"))->findChild<ui::ImageView*>("icon");
    const QImage picture = icon->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    if (GetParam().installed.isEmpty()) {
        // The braces symbol in the editor blue on a tinted square.
        EXPECT_EQ(icon->layerStyle().background, ui::withAlpha(ui::colorFromHex(u"#007ACC"), 0.15));
    } else {
        EXPECT_EQ(centre.rgb(), QColor::fromHsv(int(GetParam().expected) * 60, 255, 255).rgb());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, HowItWorksPageEditors,
    ::testing::Values(EditorCase{"none", {}, 0}, EditorCase{"cursorOnly", {"Cursor"}, 1},
                      EditorCase{
                          "laterRowsLoseToEarlier", {"Antigravity", "Windsurf", "Cursor"}, 1},
                      EditorCase{"all", {"Antigravity", "Windsurf", "Cursor", "VS Code"}, 0}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(HowItWorksPage, BrowserTileFallsBackToTheGlobe) {
    openOnPage();
    auto* icon = find(QStringLiteral("browserTile"))->findChild<ui::ImageView*>("icon");
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_EQ(icon->layerStyle().background, ui::withAlpha(ui::colorFromHex(u"#4285F4"), 0.15));
    auto* label = find(QStringLiteral("browserTile"))->findChild<QLabel*>("caption");
    EXPECT_EQ(label->text(), QStringLiteral("Browsers"));
    EXPECT_EQ(find(QStringLiteral("editorTile"))->findChild<QLabel*>("caption")->text(),
              QStringLiteral("Code Editor"));
}

} // namespace
