#include "platform/UserDefaults.h"

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Logging.h"

#include <QFile>
#include <QSettings>

#include <utility>

namespace platform {
namespace {

// Preferences hold a few keys; a file far larger is none of ours.
constexpr qint64 kMaxPreferencesBytes = 1024 * 1024;

// QSettings reads its file, and the lock file beside it, whole and with reads
// that wait: when it is made, and at each save that finds the file changed.
// A pipe at either path would hold the agent for good, a huge file delay it.
// So before each, whatever is there that is not a regular file, and a
// preferences file past the bound, is deleted unread (the reader says why):
// the preferences start afresh.
const QString& clearedForSettings(const QString& path) {
    const QString lock = path + QStringLiteral(".lock");
    for (const auto& [candidate, maxBytes] :
         {std::pair{path, kMaxPreferencesBytes}, std::pair{lock, kMaxPreferencesBytes}}) {
        const std::optional<files::ReadFailure> failure = files::checkReadable(candidate, maxBytes);
        if (!failure || (failure->kind != files::ReadFailure::Kind::notRegular &&
                         failure->kind != files::ReadFailure::Kind::tooLarge))
            continue;
        if (QFile::remove(candidate))
            qCWarning(lcPlatform, "Deleted %s; the preferences start afresh",
                      qPrintable(candidate));
    }
    return path;
}

class SettingsDefaults final : public UserDefaults {
public:
    explicit SettingsDefaults(const QString& path)
        : settings_(clearedForSettings(path), QSettings::IniFormat) {}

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
        clearedForSettings(settings_.fileName());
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
