// Modal alerts. On a display-less platform (offscreen, minimal) no one can
// answer, so an alert is logged and answered with its first button instead of
// blocking the agent.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

struct Alert {
    enum class Style { Informational, Warning, Critical };
    Style style = Style::Warning;
    QString messageText;
    QString informativeText;
    QStringList buttons{QStringLiteral("OK")}; // first is the default
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows the alert and waits; returns the index of the chosen button.
    virtual int runModal(const Alert& alert) = 0;

    static Alerts& shared();
    static void setShared(Alerts* alerts);
};

} // namespace platform
