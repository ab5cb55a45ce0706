// A named store of small values (texts, numbers, Booleans, text lists, byte
// blocks) kept as one JSON file under $XDG_CONFIG_HOME. Every handle on the same
// file in this process shares one set of values: a value is readable the moment
// it is written, and the file is rewritten whole and atomically on one
// background writer, in the order of the writes.
//
// A value set with setValueDeferred stays in memory until the next write of
// its file, at the latest the deferred-write delay later or when the
// application quits; so a value rewritten every second costs one write of
// the file a minute, not sixty.
#pragma once

#include "platform/UserDefaults.h"

#include <chrono>
#include <memory>

namespace analytics {

class DefaultsSuite final : public platform::UserDefaults {
public:
    // The suite <suiteName> in $XDG_CONFIG_HOME/<suiteName>.json; the file is
    // read on the first opening of that path in this process.
    static std::shared_ptr<DefaultsSuite> open(const QString& suiteName);
    static QString filePathFor(const QString& suiteName);

    QString filePath() const;

    QVariant object(const QString& key) const override;
    // An invalid value removes the key. Returns at once; the file follows.
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    // Every value in one change of the file (invalid ones remove their key).
    void setValues(const QVariantMap& values) override;
    // The file follows with the next write, at the latest after the
    // deferred-write delay (an invalid value removes the key).
    void setValueDeferred(const QString& key, const QVariant& value) override;

    // Writes the deferred values of every suite now and blocks until every
    // write queued so far is in its file. Runs by itself when the application
    // object goes (the end of a clean quit).
    static void waitForWrites();

    // A suite's file is a few kilobytes; a larger one than this is not read.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // How long a deferred value may wait for its write: a minute unless changed.
    static constexpr std::chrono::milliseconds kDeferredWriteDelay{60'000};
    static void setDeferredWriteDelay(std::chrono::milliseconds delay);

    struct Store;
    explicit DefaultsSuite(std::shared_ptr<Store> store);

private:
    std::shared_ptr<Store> store_;
};

} // namespace analytics
