#include "onboarding/EULAWindow.h"
#include "onboarding/BundleResources.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"
#include "ui/DraggableView.h"
#include "ui/FocusMark.h"
#include "ui/Fonts.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A resource bundle of the test's own making.
class EulaWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bundle_.isValid());
        const QString path = bundle_.path();
        onboarding::setResourceBundleLocator([path] { return path; });
    }
    void TearDown() override {
        onboarding::setResourceBundleLocator({});
        QGuiApplication::setWindowIcon(QIcon());
    }
    void write(const QString& name, const QByteArray& contents) {
        QFile file(QDir(bundle_.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    void copyResource(const QString& name) {
        const QString source = QDir(QStringLiteral(VEILSTONE_SOURCE_RESOURCES)).filePath(name);
        QFile file(source);
        ASSERT_TRUE(file.copy(QDir(bundle_.path()).filePath(name)))
            << source.toStdString() << ": " << file.errorString().toStdString();
    }

    QTemporaryDir bundle_;
};

TEST_F(EulaWindowTest, TitleBreaksAfterLicenseIntoExactlyTwoLines) {
    EULAWindow window;
    QLabel* title = window.titleLabel();
    EXPECT_EQ(title->text(), QStringLiteral("License\nAgreement"));
    EXPECT_EQ(title->geometry(), QRect(36, 80, 468, 72));
    const QFontMetrics metrics(title->font());
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, title->width(), 1000), Qt::TextWordWrap, title->text());
    EXPECT_EQ(wrapped.height(), 2 * metrics.lineSpacing());
    EXPECT_LE(wrapped.height(), title->height());
}

TEST_F(EulaWindowTest, ShowsTheBundledAgreementUnchanged) {
    copyResource("eula.txt");
    EULAWindow window;
    QFile file(QDir(bundle_.path()).filePath("eula.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(file.readAll());
    EXPECT_GT(expected.size(), 2000);
    EXPECT_EQ(window.eulaText(), expected);
    EXPECT_EQ(window.textView()->toPlainText(), expected);
    EXPECT_TRUE(window.textView()->isReadOnly());
    EXPECT_TRUE(window.textView()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(EulaWindowTest, MissingOrEmptyAgreementShowsANoticeInstead) {
    {
        EULAWindow window;
        EXPECT_EQ(window.textView()->toPlainText(), EULAWindow::missingTextNotice());
    }
    write("eula.txt", "  \n\n");
    EULAWindow window;
    EXPECT_EQ(window.eulaText(), EULAWindow::missingTextNotice());
}

TEST_F(EulaWindowTest, TextScrollsVerticallyAndNeverSideways) {
    // One unbroken token far wider than the box, then many paragraphs.
    QByteArray text = QByteArray(600, 'x') + "\n\n";
    for (int i = 0; i < 60; ++i)
        text += "A paragraph of the agreement that goes on for a while.\n\n";
    write("eula.txt", text);
    EULAWindow window;
    window.show();
    QTextEdit* view = window.textView();
    EXPECT_EQ(view->geometry(), QRect(28, 200, 484, 200));
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(view->document()->idealWidth(), view->viewport()->width());
}

TEST_F(EulaWindowTest, LogoComesFromTheBundleElseTheApplicationIcon) {
    {
        // Without either, the agent's own drawn logo.
        EULAWindow window;
        EXPECT_FALSE(window.logoView()->pixmap().isNull());
    }
    QPixmap appIcon(64, 64);
    appIcon.fill(Qt::blue);
    QGuiApplication::setWindowIcon(QIcon(appIcon));
    {
        EULAWindow window;
        ASSERT_FALSE(window.logoView()->pixmap().isNull());
        EXPECT_EQ(window.logoView()->pixmap().toImage().pixelColor(10, 10), QColor(Qt::blue));
    }
    write("veilstone-logo.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                                "<rect width='10' height='10' fill='#FF6B00'/></svg>");
    EULAWindow window;
    ASSERT_FALSE(window.logoView()->pixmap().isNull());
    EXPECT_EQ(window.logoView()->pixmap().toImage().pixelColor(10, 10), QColor(0xFF, 0x6B, 0x00));
    EXPECT_EQ(window.logoView()->geometry(), QRect(36, 30, 44, 44));
}

TEST_F(EulaWindowTest, DeclineRunsOnlyTheCallbackAndLeavesTheWindowOpen) {
    EULAWindow window;
    window.makeKeyAndOrderFront();
    window.declineButton()->click(); // no callback: nothing happens
    EXPECT_TRUE(window.isVisible());

    int declined = 0;
    window.onDecline = [&] { ++declined; };
    window.declineButton()->click();
    EXPECT_EQ(declined, 1);
    EXPECT_TRUE(window.isVisible());
}

// Leaving the agreement without a choice is declining it: the window
// manager's close and Escape run onDecline, and the window stays open for the
// owner to act (it quits the agent). Without a callback nothing happens. A
// close the application itself asks for, as it quits, is no answer.
TEST_F(EulaWindowTest, WindowManagerCloseAndEscapeDecline) {
    EULAWindow window;
    window.makeKeyAndOrderFront();
    // A window manager's request reaches the platform window as a
    // spontaneous close.
    const auto closeFromWindowManager = [&] {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(window.windowHandle(), &close);
    };
    const auto pressEscape = [&] { QTest::keyClick(window.windowHandle(), Qt::Key_Escape); };
    for (const auto& leave :
         {std::function<void()>(closeFromWindowManager), std::function<void()>(pressEscape)}) {
        int declined = 0;
        window.onDecline = {};
        leave();
        EXPECT_TRUE(window.isVisible());
        window.onDecline = [&] { ++declined; };
        leave();
        EXPECT_EQ(declined, 1);
        EXPECT_TRUE(window.isVisible());
    }
    // Accepting, or the application's own close, closes the window without
    // declining.
    int declined = 0;
    window.onDecline = [&] { ++declined; };
    window.acceptButton()->click();
    EXPECT_FALSE(window.isVisible());
    window.makeKeyAndOrderFront();
    window.windowHandle()->close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(declined, 0);
}

// The agreement's context menu (Copy, Select All) and any tooltip are drawn
// in the window's dark colours and the interface font, not the desktop's
// light stock ones in its stock font.
TEST_F(EulaWindowTest, MenusAndTooltipsAreDarkInTheInterfaceFont) {
    EULAWindow window;
    window.makeKeyAndOrderFront();
    const auto darkBackground = [](QWidget* popup) {
        const QImage picture = popup->grab().toImage();
        return QColor(picture.pixel(picture.width() / 2, picture.height() - 3)).lightness() < 60;
    };
    const auto family = [](QWidget* popup) { return QFontInfo(popup->font()).family(); };
    std::unique_ptr<QMenu> menu(window.textView()->createStandardContextMenu());
    ASSERT_TRUE(menu);
    menu->popup(window.textView()->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(darkBackground(menu.get()));
    EXPECT_EQ(family(menu.get()), ui::systemFontFamily());
    menu->hide();

    // The road of a control's own tooltip (an install row's Retry reason).
    window.acceptButton()->setToolTip(QStringLiteral("Accept the agreement"));
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4),
                    window.acceptButton()->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(window.acceptButton(), &help);
    QWidget* tip = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = widget;
        return tip != nullptr;
    }));
    EXPECT_TRUE(darkBackground(tip));
    EXPECT_EQ(family(tip), ui::systemFontFamily());
    QToolTip::hideText();
}

// Keyboard alone: the text has the keyboard first (Return there does
// nothing), Tab goes on to "Decline" and "I Accept" and round again, and the
// button with the keyboard is pressed by Space, Return or Enter.
TEST_F(EulaWindowTest, KeyboardMovesThroughTextAndButtonsAndPressesTheFocusedOne) {
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Press& press :
         {Press{Qt::Key_Return, Qt::NoModifier}, Press{Qt::Key_Enter, Qt::KeypadModifier},
          Press{Qt::Key_Space, Qt::NoModifier}}) {
        SCOPED_TRACE(QKeySequence(press.key).toString().toStdString());
        EULAWindow window;
        int accepted = 0, declined = 0;
        window.onAccept = [&] { ++accepted; };
        window.onDecline = [&] { ++declined; };
        window.makeKeyAndOrderFront();
        ASSERT_TRUE(testsupport::waitUntil([&] { return window.isActiveWindow(); }));
        QWindow* handle = window.windowHandle();
        const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(handle, k, modifiers);
        };
        EXPECT_EQ(QApplication::focusWidget(), window.textView());
        key(press.key, press.modifiers);
        EXPECT_EQ(accepted + declined, 0) << "nothing pressed from the text";

        QList<QWidget*> visited;
        for (int i = 0; i < 3; ++i) {
            key(Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        EXPECT_EQ(visited, (QList<QWidget*>{window.declineButton(), window.acceptButton(),
                                            window.textView()}));
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), window.acceptButton());
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), window.declineButton());
        key(press.key, press.modifiers);
        EXPECT_EQ(declined, 1);
        EXPECT_EQ(accepted, 0);
        EXPECT_TRUE(window.isVisible());

        key(Qt::Key_Tab);
        key(press.key, press.modifiers);
        EXPECT_EQ(accepted, 1);
        EXPECT_EQ(declined, 1);
        EXPECT_FALSE(window.isVisible());
    }
}

// The control with the keyboard is ringed in the light accent orange a
// little outside its edge, while the keyboard is in use; a mouse press takes
// the ring away.
TEST_F(EulaWindowTest, FocusMarkRingsTheFocusedControlWhileTheKeyboardIsInUse) {
    EULAWindow window;
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isEntering(); }, 2s));
    ASSERT_TRUE(window.isActiveWindow());
    auto* mark = window.contentView()->findChild<ui::FocusMark*>();
    ASSERT_NE(mark, nullptr);
    const auto ringColour = [&](QWidget* control) {
        // Halfway along the top edge, in the middle of the ring's line.
        const QRect frame(control->mapTo(window.contentView(), QPoint()), control->size());
        const QImage picture = window.contentView()->grab().toImage();
        const int reach = int(ui::FocusMark::kGap + ui::FocusMark::kLineWidth / 2);
        return picture.pixelColor(frame.center().x(), frame.top() - reach);
    };
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(300, 60));
    EXPECT_FALSE(mark->isVisible()) << "no ring for the mouse";
    EXPECT_NE(ringColour(window.declineButton()), ui::kOrangeLight());

    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window.declineButton());
    EXPECT_EQ(mark->target(), window.declineButton());
    EXPECT_EQ(mark->markedRect(), QRectF(window.declineButton()->geometry()));
    EXPECT_EQ(ringColour(window.declineButton()), ui::kOrangeLight());
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(ringColour(window.acceptButton()), ui::kOrangeLight());
    EXPECT_NE(ringColour(window.declineButton()), ui::kOrangeLight());

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(300, 60));
    EXPECT_FALSE(mark->isVisible());
    EXPECT_NE(ringColour(window.acceptButton()), ui::kOrangeLight());
}

TEST_F(EulaWindowTest, AcceptRunsTheCallbackThenCloses) {
    EULAWindow window;
    window.makeKeyAndOrderFront();
    QStringList events;
    window.onAccept = [&] { events << (window.isVisible() ? "accepted while open" : "late"); };
    window.acceptButton()->click();
    EXPECT_EQ(events, QStringList{"accepted while open"});
    EXPECT_FALSE(window.isVisible());

    EULAWindow bare;
    bare.makeKeyAndOrderFront();
    bare.acceptButton()->click();
    EXPECT_FALSE(bare.isVisible());
}

TEST_F(EulaWindowTest, AcceptCallbackMayLetGoOfTheWindow) {
    QPointer<EULAWindow> window = new EULAWindow;
    window->makeKeyAndOrderFront();
    bool ran = false;
    window->onAccept = [&] {
        ran = true;
        delete window.data();
    };
    window->acceptButton()->click();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(window.isNull());
}

TEST_F(EulaWindowTest, ButtonsSitAlongTheBottom) {
    EULAWindow window;
    EXPECT_EQ(window.contentView()->size(), QSize(540, 480));
    EXPECT_EQ(window.declineButton()->geometry(), QRect(28, 418, 140, 38));
    EXPECT_EQ(window.declineButton()->text(), QStringLiteral("Decline"));
    EXPECT_EQ(window.acceptButton()->geometry(), QRect(180, 418, 332, 38));
    EXPECT_EQ(window.acceptButton()->text(), QStringLiteral("I Accept"));
}

TEST_F(EulaWindowTest, EntranceFadesInAndGrowsOnFirstShow) {
    EULAWindow window;
    EXPECT_DOUBLE_EQ(ui::layer(window.contentView()).opacity(), 0.0);
    EXPECT_DOUBLE_EQ(ui::layer(window.contentView()).scale(), 0.92);
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isEntering());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !window.isEntering(); }, 2s));
    EXPECT_DOUBLE_EQ(ui::layer(window.contentView()).opacity(), 1.0);
    EXPECT_DOUBLE_EQ(ui::layer(window.contentView()).scale(), 1.0);
    window.close();
    window.show();
    EXPECT_FALSE(window.isEntering());
}

} // namespace
