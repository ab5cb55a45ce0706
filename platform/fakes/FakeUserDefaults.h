// An in-memory user-defaults store.
#pragma once

#include "platform/UserDefaults.h"

#include <QMap>
#include <QStringList>

namespace platform {

class FakeUserDefaults final : public UserDefaults {
public:
    QMap<QString, QVariant> values;
    // The keys given to setValueDeferred, in call order.
    QStringList deferredWrites;

    QVariant object(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values[key] = value; }
    void setValueDeferred(const QString& key, const QVariant& value) override {
        deferredWrites.append(key);
        values[key] = value;
    }
    void remove(const QString& key) override { values.remove(key); }
};

} // namespace platform
