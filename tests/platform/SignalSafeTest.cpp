#include "platform/SignalSafe.h"

#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include <climits>

using platform::signalsafe::TextBuffer;

namespace {

QString isoTime(std::time_t seconds) {
    TextBuffer buffer;
    buffer.appendIsoTime(seconds);
    return QString::fromLatin1(buffer.data(), qsizetype(buffer.size()));
}

QString qtIsoTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

TEST(SignalSafeText, FormatsTimesLikeTheIsoFormatter) {
    const struct {
        std::time_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},  {1709251199, "2024-02-29T23:59:59Z"},
        {1769850902, "2026-01-31T09:15:02Z"}, {4107542399, "2100-02-28T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"}, {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isoTime(c.seconds), QString::fromLatin1(c.text)) << c.seconds;

    // Every day from 1900 to 2200, at a time of day that moves along.
    for (qint64 seconds = -2208988800; seconds < 7258118400; seconds += 86400 + 3607)
        ASSERT_EQ(isoTime(std::time_t(seconds)), qtIsoTime(seconds)) << seconds;
}

TEST(SignalSafeText, FormatsNumbersAndCutsOffWhatDoesNotFit) {
    TextBuffer buffer;
    buffer.appendDecimal(0);
    buffer.append(" ");
    buffer.appendDecimal(-42);
    buffer.append(" ");
    buffer.appendDecimal(LLONG_MIN);
    buffer.append(" ");
    buffer.appendHex(0);
    buffer.append(" ");
    buffer.appendHex(0xdeadbeefULL);
    EXPECT_STREQ(buffer.c_str(), "0 -42 -9223372036854775808 0x0 0xdeadbeef");

    TextBuffer full;
    for (std::size_t i = 0; i < TextBuffer::kCapacity + 10; ++i)
        full.append("x");
    EXPECT_EQ(full.size(), TextBuffer::kCapacity);
    EXPECT_EQ(std::string(full.c_str()).size(), TextBuffer::kCapacity);
}
