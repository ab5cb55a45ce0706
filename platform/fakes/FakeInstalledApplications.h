// Installed applications given by the test, each with the icon it should show.
#pragma once

#include "platform/InstalledApplications.h"

#include <QMap>

namespace platform {

class FakeInstalledApplications final : public InstalledApplications {
public:
    // bundle identifier -> icon (a null icon: installed without one)
    QMap<QString, QIcon> installed;

    std::optional<InstalledApplication> find(const QString& bundleIdentifier) const override {
        if (!installed.contains(bundleIdentifier))
            return std::nullopt;
        return InstalledApplication{bundleIdentifier, bundleIdentifier};
    }
    QIcon icon(const InstalledApplication& application) const override {
        return installed.value(application.bundleIdentifier);
    }
};

} // namespace platform
