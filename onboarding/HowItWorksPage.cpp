// The how-it-works page: not built yet, so the window shows only its navigation here.
#include "onboarding/OnboardingPages.h"

namespace onboarding {

void showHowItWorksPage(OnboardingWindow&) {
}

} // namespace onboarding
