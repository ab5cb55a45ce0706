// The agent as a login item on a freedesktop.org desktop: an autostart entry
// $XDG_CONFIG_HOME/autostart/veilstone.desktop that starts the agent's program
// when the user logs in.
#pragma once

#include "platform/LoginItemService.h"

#include <QByteArray>

#include <optional>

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
    // Writes back the entry the last registration replaced, byte for byte (a
    // symbolic link as the link it was), or removes the entry where there was
    // none.
    LoginItemOutcome undoRegistration() override;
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
    // What was at the entry's path before a registration replaced it.
    struct ReplacedEntry {
        std::optional<QByteArray> contents; // none: no entry (or none readable)
        QByteArray linkTarget;              // set when the entry was a symbolic link
    };

    QString program_;
    std::optional<ReplacedEntry> replaced_; // set by registerService
};

} // namespace platform
