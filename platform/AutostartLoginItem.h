// The agent as a login item on a freedesktop.org desktop: an autostart entry
// $XDG_CONFIG_HOME/autostart/veilstone.desktop that starts the agent's program
// when the user logs in.
#pragma once

#include "platform/LoginItemService.h"

namespace platform {

class AutostartLoginItem final : public LaunchAtLoginServicing {
public:
    // program: the executable the entry starts; empty means the running one.
    explicit AutostartLoginItem(QString program = QString());

    // Enabled when the entry exists, starts this program and is not switched
    // off (Hidden=true or X-GNOME-Autostart-enabled=false); not found when the
    // program itself is missing.
    LoginItemStatus status() const override;
    // Writes the entry whole and atomically, replacing any earlier one.
    LoginItemOutcome registerService() override;
    // Removes the entry; nothing to remove counts as success.
    LoginItemOutcome unregisterService() override;
    // The autostart folder.
    QUrl settingsLocation() const override;

    static QString autostartFolder();
    static QString entryPath();

    // The Exec value that starts program without arguments, quoted and escaped
    // as desktop entries require.
    static QString execValue(const QString& program);
    // The program (first argument) of an Exec value; empty when there is none.
    static QString programFromExec(const QString& exec);

private:
    QString program_;
};

} // namespace platform
