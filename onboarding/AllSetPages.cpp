// The all-set and tray-icon pages: not built yet, so the window shows only its
// navigation there.
#include "onboarding/OnboardingPages.h"

namespace onboarding {

void showReadyPage(OnboardingWindow&) {
}
void showTrayIconPage(OnboardingWindow&) {
}

} // namespace onboarding
