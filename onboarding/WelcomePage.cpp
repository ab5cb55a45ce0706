// The welcome page: the code demo on top, then the logo with the product name
// and a two-sentence pitch, over two soft orange glows.
#include "onboarding/CodeDemo.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PageHelpers.h"
#include "ui/Fonts.h"
#include "ui/GradientLabel.h"
#include "ui/LayerEffect.h"
#include "ui/Palette.h"
#include "ui/Views.h"
#include "ui/WrappedText.h"

namespace onboarding {

void showWelcomePage(OnboardingWindow& window) {
    QWidget* page = window.pageContainer();
    addGlowOrb(page, 420, 256, 400, 400, 0.12);
    addGlowOrb(page, 110, -100, 400, 200, 0.08);

    buildCodeDemo(window, page, QRectF(28, 174, 564, 240));

    auto* logo = new ui::ImageView(page, QRectF(28, 86, 56, 56));
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(productLogo(QSizeF(56, 56)));
    ui::layer(logo).setShadow(ui::withAlpha(ui::kOrange(), 0.35), 12.0 / 2.0, QPointF(0, 3));

    auto* name = new ui::GradientLabel(page, QRectF(100, 84, 400, 58), QStringLiteral("Veilstone"),
                                       ui::systemFont(52, QFont::Black),
                                       {Qt::white, ui::kOrangeLight()}, 171);
    name->setObjectName(QStringLiteral("productName"));

    auto* subtitle = new ui::WrappedText(
        QStringLiteral("Hides sensitive data in your editor the moment screen recording starts. "
                       "No more leaked API keys, tokens, or passwords in tutorials and demos."),
        page);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(ui::systemFont(16));
    subtitle->setColor(ui::white(0.4));
    subtitle->setLineSpacing(6.4);
    // The frame holds two lines at this size and spacing; a desktop font
    // wider than the one the layout was drawn for is set a little smaller
    // rather than losing the end of the pitch.
    subtitle->setMaximumLines(2);
    subtitle->setMinimumPixelSize(13);
    ui::place(subtitle, page, QRectF(28, 12, 564, 58));
}

} // namespace onboarding
