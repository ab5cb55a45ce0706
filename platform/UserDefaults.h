// The agent's small store of user choices (launch-at-login preference, nudge
// cooldowns). The standard store is an INI file under $XDG_CONFIG_HOME.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>

namespace platform {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // An invalid QVariant when the key holds nothing.
    virtual QVariant object(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Writes several values as one change, so a store kept in a file never
    // holds some of them without the others. Here: one by one.
    virtual void setValues(const QVariantMap& values);
    // Stores a value that is rewritten often and whose last changes a crash
    // may lose: a store kept in a file may hold it in memory for a while (and
    // at the latest until the process quits) before writing it. It is readable
    // at once all the same. Here: as setValue.
    virtual void setValueDeferred(const QString& key, const QVariant& value);

    bool contains(const QString& key) const { return object(key).isValid(); }

    // $XDG_CONFIG_HOME/Veilstone/Veilstone.conf, opened on first use.
    static UserDefaults& standard();
    static void setStandard(UserDefaults* defaults);
    // A store of the standard kind kept in the INI file at path.
    static std::unique_ptr<UserDefaults> inFile(const QString& path);
};

} // namespace platform
