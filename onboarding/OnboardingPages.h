// The onboarding pages, one builder each, in page order. A builder adds its
// views as direct children of window.pageContainer() (620 × 456), placed with
// ui::place() at frames measured from the container's bottom-left corner.
// Views that fade, blur or cast a shadow use ui::layer() / ui::animateAlpha().
// A page that animates runs its repeating timer through
// window.startCodeTimer() or window.startHowItWorksTimer(); the window stops
// it when the page changes. Shared pieces: onboarding/PageHelpers.h.
#pragma once

class OnboardingWindow;

namespace onboarding {

void showWelcomePage(OnboardingWindow& window);         // page 0
void showHowItWorksPage(OnboardingWindow& window);      // page 1
void showInstallPage(OnboardingWindow& window);         // page 2
void showChromeExtensionPage(OnboardingWindow& window); // page 3
void showReadyPage(OnboardingWindow& window);           // page 4
void showTrayIconPage(OnboardingWindow& window);        // page 5

} // namespace onboarding
