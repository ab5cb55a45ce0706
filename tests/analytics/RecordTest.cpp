#include "tests/analytics/AnalyticsTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

using namespace analyticstest;
using analytics::SignalPostBody;

TEST(AnalyticsRecord, RequestFormWritesTheDateInUtcAndOmitsAnAbsentFloatValue) {
    SignalPostBody record = makeRecord(QStringLiteral("appLaunched"));
    // 01:30:38 UTC, given in a zone five hours behind.
    record.receivedAt = QDateTime(QDate(2026, 12, 7), QTime(20, 30, 38, 999), QTimeZone(-5 * 3600));
    const QJsonObject json = record.toRequestJson();
    EXPECT_EQ(json.value("receivedAt").toString(), "2026-12-08T01:30:38+0000");
    EXPECT_FALSE(json.contains("floatValue"));
    EXPECT_EQ(json.keys(), (QStringList{"appID", "clientUser", "isTestMode", "payload",
                                        "receivedAt", "sessionID", "type"}));

    record.floatValue = 1.5;
    const QByteArray body = analytics::encodeRequestBody({record, makeRecord("second")});
    EXPECT_FALSE(body.contains('\n'));
    const QJsonArray array = parseArray(body);
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().value("floatValue").toDouble(), 1.5);
    EXPECT_EQ(array[0].toObject().value("payload").toObject().value("index").toString(), "0");
    EXPECT_EQ(array[1].toObject().value("type").toString(), "second");
}

TEST(AnalyticsRecord, CacheFormRoundTripsEveryField) {
    SignalPostBody record = makeRecord(QStringLiteral("withFloat"), 3);
    record.receivedAt = QDateTime(QDate(2026, 12, 8), QTime(1, 30, 38, 123), QTimeZone::utc());
    record.floatValue = -0.25;
    record.payload.insert(QStringLiteral("unicode"), QStringLiteral("grüße ✓"));
    const QJsonObject json = record.toCacheJson();
    // Seconds since 2001-01-01 00:00:00 UTC.
    EXPECT_DOUBLE_EQ(json.value("receivedAt").toDouble(), 818386238.123);

    const auto decoded = SignalPostBody::fromCacheJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, record);
    const auto withoutFloat = SignalPostBody::fromCacheJson(makeRecord("plain").toCacheJson());
    ASSERT_TRUE(withoutFloat);
    EXPECT_EQ(withoutFloat->floatValue, std::nullopt);
}

TEST(AnalyticsRecord, DecodingRejectsMissingOrMistypedFieldsAndIgnoresOthers) {
    const QJsonObject good = makeRecord(QStringLiteral("t")).toCacheJson();
    const auto changed = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = good;
        if (value.isUndefined())
            object.remove(QLatin1String(key));
        else
            object.insert(QLatin1String(key), value);
        return object;
    };
    const struct {
        QJsonObject object;
        bool decodes;
    } cases[] = {
        {changed("appID", QJsonValue::Undefined), false},
        {changed("isTestMode", QJsonValue::Undefined), false},
        {changed("receivedAt", "2026-12-08T01:30:38+0000"), false},
        {changed("receivedAt", 1e300), false},
        {changed("type", 7), false},
        {changed("floatValue", "1.5"), false},
        {changed("payload", QJsonObject{{"n", 1}}), false},
        {changed("payload", QJsonArray{}), false},
        {changed("somethingElse", true), true},
        {changed("floatValue", 2), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignalPostBody::fromCacheJson(c.object).has_value(), c.decodes)
            << QJsonDocument(c.object).toJson(QJsonDocument::Compact).toStdString();
}
