#include "onboarding/OnboardingWindow.h"

#include "onboarding/OnboardingPages.h"
#include "platform/Logging.h"
#include "ui/DraggableView.h"
#include "ui/FocusMark.h"
#include "ui/Fonts.h"
#include "ui/GradientButtonView.h"
#include "ui/HoverCursorButton.h"
#include "ui/LayerEffect.h"
#include "ui/Motion.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Symbols.h"
#include "ui/Views.h"

#include <QShortcut>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr qreal kWidth = 620;
constexpr qreal kPrimaryHeight = 56;
constexpr qreal kPrimaryMargin = 28;
constexpr qreal kPrimaryFontSize = 15;
constexpr qreal kNavBarOverhang = 24;

std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages> agentPages() {
    return {onboarding::showWelcomePage, onboarding::showHowItWorksPage,
            onboarding::showInstallPage, onboarding::showChromeExtensionPage,
            onboarding::showReadyPage,   onboarding::showTrayIconPage};
}

QList<QWidget*> directChildren(QWidget* parent) {
    return parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

OnboardingWindow::OnboardingWindow(QWidget* parent)
    : OnboardingWindow(agentPages(), parent) {
}

OnboardingWindow::OnboardingWindow(std::array<PageBuilder, totalPages> builders, QWidget* parent)
    : ui::RoundedWindow(Look{QSize(620, 540), ui::kBgColor(), 24.0, ui::white(0.06)}, parent)
    , builders_(std::move(builders)) {
    setWindowTitle(QStringLiteral("Welcome to Veilstone"));
    setupLayout();
    showPage(0, 0);
}

OnboardingWindow::~OnboardingWindow() {
    stopPageTimers();
    if (slide_) {
        slide_->disconnect();
        slide_->stop();
    }
}

QWidget* OnboardingWindow::pageContainer() const {
    return pageContainer_;
}

QWidget* OnboardingWindow::navBar() const {
    return navBar_;
}

QString OnboardingWindow::primaryTitle(int page) {
    if (page == 0)
        return QStringLiteral("Get Started  \u2192");
    if (page >= totalPages - 1)
        return QStringLiteral("Close onboarding");
    return QStringLiteral("Next  \u2192");
}

int OnboardingWindow::primaryWidth(int page) {
    if (page == 0)
        return 155;
    if (page >= totalPages - 1)
        return 168;
    return 110;
}

void OnboardingWindow::setupLayout() {
    QWidget* content = contentView();

    closeButton_ = new ui::HoverCursorButton(content, QRectF(568, 488, 44, 44));
    closeButton_->setImage(
        ui::symbolImage(QStringLiteral("xmark"), 12, QFont::DemiBold, ui::white(0.25)));
    closeButton_->setAccessibleName(QStringLiteral("Close"));
    // Its mark is a ring round the cross, not round the whole hit area.
    ui::FocusMark::setShape(closeButton_, 15.0, 7.0);
    connect(closeButton_, &ui::PlainButton::clicked, this, &OnboardingWindow::closeClicked);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &OnboardingWindow::closeClicked);

    // The bar is 84 points high; it reaches a further 24 points up, behind the
    // page container, so the primary button's glow is not cut off at its top.
    navBar_ = new ui::LayerView(content, QRectF(0, 0, kWidth, 84 + kNavBarOverhang));
    pageContainer_ = new ui::LayerView(content, QRectF(0, 84, kWidth, 456));
    // The cross shares its corner with the page container: keep it above the
    // pages so it is always seen and always takes its clicks.
    closeButton_->raise();

    backButton_ = new ui::PlainButton(navBar_, QRectF(28, 36, 80, 32));
    backButton_->setTitle(QStringLiteral("\u2190 Back"), ui::systemFont(13, QFont::Medium),
                          ui::white(0.4));
    ui::FocusMark::setShape(backButton_, 8.0);
    connect(backButton_, &ui::PlainButton::clicked, this, &OnboardingWindow::backClicked);

    // Provisional; the first showPage replaces it before the window is shown.
    QPointer<OnboardingWindow> self(this);
    nextButtonView_ = new ui::GradientButtonView(navBar_, QRectF(460, 24, 140, 44), primaryTitle(0),
                                                 kPrimaryFontSize, [self] {
                                                     if (self)
                                                         self->primaryClicked();
                                                 });
}

void OnboardingWindow::showPage(int page, int direction) {
    currentPage_ = page;
    stopPageTimers();
    // The keyboard stays where it is unless its control goes away with the
    // page change; then it moves to the new primary button, so Return walks
    // on from page to page.
    QWidget* focus = focusWidget();
    const bool focusMoves = !focus || pageContainer_->isAncestorOf(focus) ||
                            (nextButtonView_ && nextButtonView_->isAncestorOf(focus)) ||
                            (page == 0 && focus == backButton_);
    backButton_->setVisible(page != 0);

    if (nextButtonView_) {
        // It may be the button being clicked right now: let it go once the click is done.
        nextButtonView_->hide();
        nextButtonView_->deleteLater();
    }
    const qreal width = primaryWidth(page);
    QPointer<OnboardingWindow> self(this);
    nextButtonView_ = new ui::GradientButtonView(
        navBar_, QRectF(kWidth - width - kPrimaryMargin, 24, width, kPrimaryHeight),
        primaryTitle(page), kPrimaryFontSize, [self] {
            if (self)
                self->primaryClicked();
        });
    if (focusMoves)
        nextButtonView_->button()->setFocus(Qt::OtherFocusReason);

    const QList<QWidget*> old = directChildren(pageContainer_);
    if (direction != 0 && !old.isEmpty()) {
        // Forward: the old page leaves to the left; back: to the right.
        const int dx = (direction >= 0 ? -1 : 1) * kSlideDistance;
        QList<QPointer<QWidget>> leaving(old.begin(), old.end());
        slide(old, dx, false, [self, leaving, page, direction] {
            for (const QPointer<QWidget>& view : leaving)
                delete view.data();
            if (self)
                self->buildPage(page, true, direction);
        });
        return;
    }
    qDeleteAll(old);
    buildPage(page, direction != 0, direction);
}

void OnboardingWindow::buildPage(int page, bool animated, int direction) {
    if (page >= 0 && page < totalPages && builders_[size_t(page)])
        builders_[size_t(page)](*this);
    orderTabs();
    qCInfo(lcEditors) << "Onboarding page" << page << "shown";
    if (!animated)
        return;
    const QList<QWidget*> views = directChildren(pageContainer_);
    if (views.isEmpty())
        return;
    // The new page starts d to the side and arrives where its builder put it.
    const int d = direction >= 0 ? kSlideDistance : -kSlideDistance;
    for (QWidget* view : views)
        view->move(view->pos() + QPoint(d, 0));
    slide(views, -d, true, {});
}

// Tab goes in reading order: the close cross, the page's controls from the
// top row to the bottom one and left to right in a row, "Back", then the
// primary button, and round again.
void OnboardingWindow::orderTabs() {
    QList<QWidget*> page;
    for (QWidget* control : pageContainer_->findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus)
            page << control;
    const auto origin = [this](QWidget* control) {
        return control->mapTo(pageContainer_, QPoint());
    };
    std::stable_sort(page.begin(), page.end(), [&](QWidget* a, QWidget* b) {
        const QPoint pa = origin(a), pb = origin(b);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QList<QWidget*> order{closeButton_};
    order << page << backButton_ << nextButtonView_->button();
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

// Moves views by dx over the slide's time while the page fades out (or in).
// The fade is the container's, so a page's own faded views keep their alpha.
void OnboardingWindow::slide(const QList<QWidget*>& views, int dx, bool in,
                             std::function<void()> done) {
    QList<QPointer<QWidget>> targets;
    QList<QPoint> starts;
    for (QWidget* view : views) {
        targets << QPointer<QWidget>(view);
        starts << view->pos();
    }
    QWidget* container = pageContainer_;
    ui::setAlpha(container, in ? 0.0 : 1.0);

    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kSlideMs);
    animation->setEasingCurve(ui::entranceCurve());
    const auto apply = [targets, starts, dx, in, container](qreal t) {
        for (qsizetype i = 0; i < targets.size(); ++i)
            if (targets[i])
                targets[i]->move(starts[i] + QPoint(qRound(dx * t), 0));
        ui::setAlpha(container, in ? t : 1.0 - t);
    };
    connect(animation, &QVariantAnimation::valueChanged, this,
            [apply](const QVariant& value) { apply(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, [this, apply, done] {
        apply(1.0);
        pageContainer_->setGraphicsEffect(nullptr);
        slide_ = nullptr;
        if (done)
            done();
    });
    slide_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingWindow::primaryClicked() {
    if (isSliding())
        return;
    if (currentPage_ > totalPages - 2) {
        QPointer<OnboardingWindow> self(this);
        // A copy: the callback may let go of the window and with it of onComplete.
        if (const auto callback = onComplete)
            callback();
        if (self)
            close();
        return;
    }
    showPage(currentPage_ + 1, 1);
}

void OnboardingWindow::backClicked() {
    if (isSliding() || currentPage_ <= 0)
        return;
    showPage(currentPage_ - 1, -1);
}

void OnboardingWindow::closeClicked() {
    close();
}

QTimer* OnboardingWindow::startCodeTimer(int intervalMs, std::function<void()> tick) {
    return startPageTimer(codeTimer_, intervalMs, std::move(tick));
}

QTimer* OnboardingWindow::startHowItWorksTimer(int intervalMs, std::function<void()> tick) {
    return startPageTimer(howItWorksTimer_, intervalMs, std::move(tick));
}

QTimer* OnboardingWindow::startPageTimer(QPointer<QTimer>& slot, int intervalMs,
                                         std::function<void()> tick) {
    if (slot) {
        slot->stop();
        slot->deleteLater();
    }
    auto* timer = new QTimer(this);
    timer->setInterval(intervalMs);
    connect(timer, &QTimer::timeout, this, [tick] {
        if (tick)
            tick();
    });
    slot = timer;
    timer->start();
    return timer;
}

void OnboardingWindow::stopPageTimers() {
    for (QPointer<QTimer>* slot : {&codeTimer_, &howItWorksTimer_}) {
        if (*slot) {
            (*slot)->stop();
            (*slot)->deleteLater();
        }
        *slot = nullptr;
    }
}
