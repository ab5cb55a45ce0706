#include "platform/UserDefaults.h"

#include "platform/Folders.h"
#include "platform/Logging.h"

#include <QSettings>

namespace platform {
namespace {

class SettingsDefaults final : public UserDefaults {
public:
    explicit SettingsDefaults(const QString& path)
        : settings_(path, QSettings::IniFormat) {}

    QVariant object(const QString& key) const override { return settings_.value(key); }
    void setValue(const QString& key, const QVariant& value) override {
        settings_.setValue(key, value);
        save();
    }
    void remove(const QString& key) override {
        settings_.remove(key);
        save();
    }

private:
    // QSettings replaces the file whole and keeps the old one when the
    // write fails (a full disk); the failure is only told here.
    void save() {
        settings_.sync();
        if (settings_.status() != QSettings::NoError)
            qCWarning(lcPlatform, "Could not save preferences to %s",
                      qPrintable(settings_.fileName()));
    }

    QSettings settings_;
};

UserDefaults* replacement = nullptr;

} // namespace

void UserDefaults::setValues(const QVariantMap& values) {
    for (auto it = values.begin(); it != values.end(); ++it)
        setValue(it.key(), it.value());
}

void UserDefaults::setValueDeferred(const QString& key, const QVariant& value) {
    setValue(key, value);
}

UserDefaults& UserDefaults::standard() {
    static SettingsDefaults system(folders::configHome() +
                                   QStringLiteral("/Veilstone/Veilstone.conf"));
    return replacement ? *replacement : system;
}

std::unique_ptr<UserDefaults> UserDefaults::inFile(const QString& path) {
    return std::make_unique<SettingsDefaults>(path);
}

void UserDefaults::setStandard(UserDefaults* defaults) {
    replacement = defaults;
}

} // namespace platform
