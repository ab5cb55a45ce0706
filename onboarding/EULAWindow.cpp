#include "onboarding/EULAWindow.h"

#include "onboarding/BundleResources.h"
#include "onboarding/PageHelpers.h"
#include "ui/DraggableView.h"
#include "ui/FocusMark.h"
#include "ui/Fonts.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Views.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

namespace {

QString loadAgreement() {
    QFile file(onboarding::bundleResource(QStringLiteral("eula"), QStringLiteral("txt")));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return EULAWindow::missingTextNotice();
    const QString text = QString::fromUtf8(file.readAll());
    return text.trimmed().isEmpty() ? EULAWindow::missingTextNotice() : text;
}

// The desktop's orange for highlights, as the logo's glow.
const QColor kSystemOrange(255, 159, 10);

// A slim scroller in a 20-point strip, so the text itself runs 464 points wide.
const char* const kScrollBarStyle = R"(
QScrollBar:vertical { background: transparent; width: 20px; margin: 6px 4px 6px 10px; }
QScrollBar::handle:vertical { background: rgba(255, 255, 255, 46); border-radius: 3px; min-height: 28px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

} // namespace

QString EULAWindow::missingTextNotice() {
    return QStringLiteral("The license agreement text could not be loaded. Please reinstall "
                          "Veilstone or contact support before accepting.");
}

EULAWindow::EULAWindow(QWidget* parent)
    : ui::RoundedWindow(
          Look{QSize(540, 480), QColor::fromRgbF(0.06f, 0.06f, 0.07f), 20.0, ui::white(0.08)},
          parent)
    , eulaText_(loadAgreement()) {
    setWindowTitle(QStringLiteral("License Agreement"));
    setupUI();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &EULAWindow::declineClicked);
}

void EULAWindow::setupUI() {
    QWidget* content = contentView();

    logo_ = new ui::ImageView(content, QRectF(36, 406, 44, 44));
    logo_->setPixmap(onboarding::productLogo(QSizeF(44, 44)));
    ui::layer(logo_).setShadow(ui::withAlpha(kSystemOrange, 0.28), 10.0 / 2.0, QPointF(0, 2));

    title_ = ui::makeLabel(content, QRectF(36, 328, 468, 72), QStringLiteral("License\nAgreement"),
                           ui::systemFont(28, QFont::Black), Qt::white, Qt::AlignLeft, true);

    ui::makeLabel(
        content, QRectF(36, 292, 468, 18),
        QStringLiteral("Please read and accept the End User License Agreement to continue."),
        ui::systemFont(12), ui::white(0.45));

    new ui::LayerView(content, QRectF(28, 80, 484, 200),
                      ui::LayerStyle{ui::white(0.03), 10.0, 1.0, ui::white(0.06)});

    textView_ = new QTextEdit(content);
    ui::place(textView_, content, QRectF(28, 80, 484, 200));
    textView_->setReadOnly(true);
    // Selectable and copyable, without a caret.
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setAttribute(Qt::WA_TranslucentBackground);
    textView_->viewport()->setAutoFillBackground(false);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    // Long unbroken words wrap too: the text never scrolls sideways.
    textView_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    QPalette palette = textView_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ui::white(0.85));
    palette.setColor(QPalette::Highlight, ui::withAlpha(ui::kOrange(), 0.45));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    textView_->setPalette(palette);
    textView_->setFont(ui::systemFont(11.5));
    // Read with the keyboard too: it takes the focus first (arrows, Page Up
    // and Down, Space scroll; Ctrl+A and Ctrl+C copy), before the buttons.
    textView_->setFocusPolicy(Qt::StrongFocus);
    ui::FocusMark::setShape(textView_, 10.0);
    textView_->document()->setDocumentMargin(8);
    textView_->setPlainText(eulaText_);
    QTextCursor all(textView_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    paragraph.setBottomMargin(8);
    all.mergeBlockFormat(paragraph);
    QTextCharFormat characters;
    characters.setForeground(ui::white(0.85));
    characters.setFont(ui::systemFont(11.5));
    all.mergeCharFormat(characters);
    textView_->moveCursor(QTextCursor::Start);

    decline_ = new ui::PlainButton(content, QRectF(28, 24, 140, 38));
    decline_->setLayerStyle(ui::LayerStyle{ui::white(0.06), 10.0, 1.0, ui::white(0.08)});
    decline_->setTitle(QStringLiteral("Decline"), ui::systemFont(13, QFont::Medium),
                       ui::white(0.45));
    connect(decline_, &ui::PlainButton::clicked, this, &EULAWindow::declineClicked);

    accept_ = new ui::PlainButton(content, QRectF(180, 24, 332, 38));
    accept_->setLayerStyle(ui::LayerStyle{Qt::transparent, 10.0, 0.0, {}});
    accept_->setGradient(QColor::fromRgbF(1.0f, 0.42f, 0.0f), QColor::fromRgbF(0.9f, 0.35f, 0.0f));
    accept_->setTitle(QStringLiteral("I Accept"), ui::systemFont(13, QFont::DemiBold), Qt::white);
    connect(accept_, &ui::PlainButton::clicked, this, &EULAWindow::acceptClicked);
}

void EULAWindow::acceptClicked() {
    QPointer<EULAWindow> self(this);
    // A copy: the callback may let go of the window and with it of onAccept.
    if (const auto callback = onAccept)
        callback();
    if (!self)
        return;
    accepting_ = true;
    close();
    accepting_ = false;
}

void EULAWindow::closeEvent(QCloseEvent* event) {
    // Only acceptance closes the window; the window manager's close, on the
    // user's request, leaves without accepting. A close the application asks
    // for as it quits (a stop signal at logout) is no answer: the window just
    // goes, and the agreement is asked again at the next start.
    if (!accepting_ && event->spontaneous()) {
        event->ignore();
        declineClicked();
        return;
    }
    ui::RoundedWindow::closeEvent(event);
}

void EULAWindow::declineClicked() {
    if (const auto callback = onDecline)
        callback();
}
