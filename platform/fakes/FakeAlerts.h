// Records the alerts shown and answers each with a preset button.
#pragma once

#include "platform/Alerts.h"

#include <QList>

namespace platform {

class FakeAlerts final : public Alerts {
public:
    QList<Alert> shown;
    int answer = 0;
    int runModal(const Alert& alert) override {
        shown << alert;
        return answer;
    }
};

} // namespace platform
