// The welcome page: not built yet, so the window shows only its navigation here.
#include "onboarding/OnboardingPages.h"

namespace onboarding {

void showWelcomePage(OnboardingWindow&) {
}

} // namespace onboarding
