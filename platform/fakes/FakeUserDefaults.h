// An in-memory user-defaults store.
#pragma once

#include "platform/UserDefaults.h"

#include <QMap>

namespace platform {

class FakeUserDefaults final : public UserDefaults {
public:
    QMap<QString, QVariant> values;

    QVariant object(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values[key] = value; }
    void remove(const QString& key) override { values.remove(key); }
};

} // namespace platform
