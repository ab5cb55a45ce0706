// The desktop applications installed for this user, looked up by the
// reverse-DNS identifiers the agent's tables use (an editor's or a browser's).
// The Linux backend reads the desktop entries (XDG applications folders,
// Flatpak and Snap exports included) and the icon theme.
#pragma once

#include <QIcon>
#include <QString>

#include <optional>

namespace platform {

struct InstalledApplication {
    QString bundleIdentifier;
    QString iconName; // its Icon= value: a theme name or a file path
};

class InstalledApplications {
public:
    virtual ~InstalledApplications() = default;

    // The installed application with that identifier, or nullopt.
    virtual std::optional<InstalledApplication> find(const QString& bundleIdentifier) const = 0;
    // The application's icon, null when it has none the desktop can draw.
    virtual QIcon icon(const InstalledApplication& application) const = 0;

    // The applications of this desktop unless replaced.
    static InstalledApplications& shared();
    // Replaces the shared lookup (not owned); nullptr restores the default.
    static void setShared(InstalledApplications* applications);
};

} // namespace platform
