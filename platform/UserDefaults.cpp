#include "platform/UserDefaults.h"

#include "platform/Folders.h"

#include <QSettings>

namespace platform {
namespace {

class SettingsDefaults final : public UserDefaults {
public:
    SettingsDefaults()
        : settings_(folders::configHome() + QStringLiteral("/Veilstone/Veilstone.conf"),
                    QSettings::IniFormat) {}

    QVariant object(const QString& key) const override { return settings_.value(key); }
    void setValue(const QString& key, const QVariant& value) override {
        settings_.setValue(key, value);
        settings_.sync();
    }
    void remove(const QString& key) override {
        settings_.remove(key);
        settings_.sync();
    }

private:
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
    static SettingsDefaults system;
    return replacement ? *replacement : system;
}

void UserDefaults::setStandard(UserDefaults* defaults) {
    replacement = defaults;
}

} // namespace platform
