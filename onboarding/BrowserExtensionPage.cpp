// The browser-extension page: announces the companion browser extension with
// a "coming soon" card that shows the browsers it will support, a button to
// the newsletter sign-up page and a footnote. It has no timer and no state.
#include "onboarding/OnboardingPages.h"

#include "onboarding/BundleResources.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PageHelpers.h"
#include "platform/Desktop.h"
#include "platform/InstalledApplications.h"
#include "ui/Fonts.h"
#include "ui/OutlineButtonView.h"
#include "ui/Palette.h"
#include "ui/Views.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QUrl>

namespace onboarding {
namespace {

// The product owner's sign-up page for news of the browser extension.
constexpr auto kNewsletterSignUpAddress = "https://tallowbrooker.com/notify";

struct Browser {
    const char* bundleIdentifier;
    const char* pictureName;
    const char* color;
};

// Left to right, as the card shows them.
constexpr Browser kBrowsers[] = {
    {"com.google.Chrome", "chrome", "#EA4335"},
    {"com.microsoft.edgemac", "microsoftedge", "#0078D4"},
    {"com.brave.Browser", "brave", "#FF6000"},
    {"company.thebrowser.Browser", "arc", "#7B5CF0"},
    {"com.operasoftware.Opera", "opera", "#FF1B2D"},
    {"com.vivaldi.Vivaldi", "vivaldi", "#EF3939"},
    {"ru.yandex.desktop.yandex-browser", "yandex", "#FF6D3D"},
};

constexpr qreal kCardWidth = 556;
constexpr qreal kBrowserSide = 28;

// The browser's picture from the resource bundle (or the program's folders),
// else the installed browser's own icon, else the bundle's lettered stand-in
// ("stand-ins/<picture>.svg"); null when none is there.
QPixmap browserPicture(const Browser& browser) {
    const QSizeF side(kBrowserSide, kBrowserSide);
    const QString name = QLatin1String(browser.pictureName);
    QPixmap picture = ui::loadPicture(findPicture(name, QStringLiteral("svg")), side);
    if (!picture.isNull())
        return picture;
    platform::InstalledApplications& applications = platform::InstalledApplications::shared();
    if (const auto application = applications.find(QLatin1String(browser.bundleIdentifier))) {
        picture = applications.icon(*application).pixmap(side.toSize(), 2.0);
        if (!picture.isNull())
            return picture;
    }
    return ui::loadPicture(findPicture(QStringLiteral("stand-ins/") + name, QStringLiteral("svg")),
                           side);
}

void addBrowserRow(QWidget* card) {
    for (int k = 0; k < int(std::size(kBrowsers)); ++k) {
        const Browser& browser = kBrowsers[k];
        auto* icon = new ui::ImageView(card, QRectF(28 + 36 * k, 76, kBrowserSide, kBrowserSide));
        icon->setObjectName(QStringLiteral("browser:") + QLatin1String(browser.pictureName));
        const QPixmap picture = browserPicture(browser);
        if (!picture.isNull()) {
            icon->setLayerStyle(ui::LayerStyle{Qt::transparent, 7, 0, {}});
            icon->setPixmap(picture);
            continue;
        }
        // Nothing to show: a square in the browser's own colour keeps its place.
        const QColor color = ui::colorFromHex(QString::fromLatin1(browser.color));
        icon->setLayerStyle(
            ui::LayerStyle{ui::withAlpha(color, 0.18), 7, 1, ui::withAlpha(color, 0.3)});
    }
}

void addComingSoonBadge(QWidget* card) {
    const QString text = QStringLiteral("COMING SOON");
    const QFont font = ui::systemFont(9, QFont::Bold);
    const qreal t = QFontMetricsF(font).horizontalAdvance(text);
    // Its right edge stays 16 points from the card's, however wide the text.
    auto* badge = new ui::LayerView(card, QRectF(kCardWidth - (t + 18) - 16, 140, t + 18, 18),
                                    ui::LayerStyle{ui::withAlpha(ui::kOrange(), 0.15), 9, 1,
                                                   ui::withAlpha(ui::kOrange(), 0.45)});
    badge->setObjectName(QStringLiteral("comingSoonBadge"));
    ui::makeLabel(badge, QRectF(9, 3.5, t + 2, 11), text, font, ui::kOrangeLight());
}

QWidget* addCard(QWidget* page) {
    auto* card = new ui::LayerView(page, QRectF(32, 86, kCardWidth, 172),
                                   ui::LayerStyle{ui::white(0.04), 16, 1, ui::white(0.08)});
    card->setObjectName(QStringLiteral("browserCard"));
    addComingSoonBadge(card);
    ui::makeLabel(card, QRectF(28, 134, 280, 22), QStringLiteral("Veilstone for Browsers"),
                  ui::systemFont(17, QFont::Bold), Qt::white);
    ui::makeLabel(card, QRectF(28, 114, 500, 16),
                  QStringLiteral("Blurs API keys, tokens, emails and IPs on any web page"),
                  ui::systemFont(12), ui::white(0.45));
    addBrowserRow(card);

    auto* subscribe = new ui::OutlineButtonView(
        card, QRectF(28, 14, 500, 44), QStringLiteral("Subscribe to updates \u2192"),
        ui::kOrangeLight(), [] {
            const QUrl url(QString::fromLatin1(kNewsletterSignUpAddress), QUrl::StrictMode);
            if (url.isValid())
                platform::Desktop::shared().openUrl(url);
        });
    subscribe->setObjectName(QStringLiteral("subscribeButton"));
    return card;
}

} // namespace

void showChromeExtensionPage(OnboardingWindow& window) {
    QWidget* page = window.pageContainer();
    addGlowOrb(page, 60, 156, 500, 300, 0.05);
    addSectionLabel(page, QStringLiteral("BROWSER"), kSectionLabelX, kSectionLabelY);

    const QFont title = ui::systemFont(48, QFont::Black);
    ui::makeLabel(page, QRectF(32, 362, 400, 52), QStringLiteral("Browser"), title, Qt::white);
    ui::makeLabel(page, QRectF(32, 314, 400, 52), QStringLiteral("Extension"), title,
                  ui::kOrangeLight());
    ui::makeLabel(page, QRectF(32, 280, 556, 32),
                  QStringLiteral("Automatically blur sensitive data in Chrome, Edge, Brave,\n"
                                 "Arc, Opera, Vivaldi, Yandex and more when recording starts."),
                  ui::systemFont(13), ui::white(0.4), Qt::AlignLeft, true);

    addCard(page);

    ui::makeLabel(page, QRectF(32, 58, 556, 14),
                  QStringLiteral("Get notified when the browser extension launches."),
                  ui::systemFont(11), ui::white(0.2), Qt::AlignHCenter);
}

} // namespace onboarding
