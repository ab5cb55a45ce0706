#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/DurationSignalTracker.h"
#include "analytics/SignalHarbor.h"

#include <QTimeZone>

using namespace analyticstest;
using analytics::DurationSignalTracker;
using analytics::SignalParameters;

namespace {

const QString kDurationKey = QStringLiteral("SignalHarbor.Signal.durationInSeconds");

class DurationSignals : public AnalyticsTest {
protected:
    DurationSignals() {
        fake = storeFakeManager(quietConfiguration());
        setApplicationActive(true);
    }
    ~DurationSignals() override { setApplicationActive(false); }

    void advance(double seconds) { clock.advance(seconds); }
    // The measured seconds sent for name, or "none".
    QString sentDuration(const QString& name) const {
        for (const auto& call : fake->calls())
            if (call.name == name)
                return call.parameters.value(kDurationKey);
        return QStringLiteral("none");
    }

    ManualClock clock{QDateTime(QDate(2026, 5, 4), QTime(9, 30), QTimeZone::utc())};
    std::shared_ptr<FakeSignalManager> fake;
    DurationSignalTracker tracker;
};

} // namespace

TEST_F(DurationSignals, SecondsAreCutToWholeMilliseconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{5, "5.0"},
                 {12.3456, "12.345"},
                 {2.0004, "2.0"},
                 {1.005, "1.005"},
                 {0, "0.0"},
                 {0.0009, "0.0"},
                 {59.9999, "59.999"},
                 {3600.5, "3600.5"},
                 // Whole numbers whose shortest form would be an exponent.
                 {100000, "100000.0"},
                 {1000000, "1000000.0"},
                 {31536000000, "31536000000.0"},
                 {100000.25, "100000.25"}};
    for (const auto& c : cases)
        EXPECT_EQ(DurationSignalTracker::durationText(c.seconds), c.text) << c.seconds;
}

TEST_F(DurationSignals, StopSendsOneSignalUnderTheName) {
    tracker.startTracking("Export", {{"format", "png"}, {"size", "start"}}, false);
    advance(2.5);
    tracker.stopAndSend("Export", {{"size", "stop"}}, 3.0, QStringLiteral("user-7"));
    tracker.stopAndSend("Export", {}, std::nullopt, std::nullopt);

    ASSERT_EQ(fake->calls().size(), 1);
    const auto call = fake->calls()[0];
    EXPECT_EQ(call.name, "Export");
    EXPECT_EQ(call.parameters,
              (SignalParameters{{kDurationKey, "2.5"}, {"format", "png"}, {"size", "stop"}}));
    EXPECT_EQ(call.floatValue, 3.0);
    EXPECT_EQ(call.customUserID, "user-7");

    // A cancelled measurement sends nothing; a restarted one counts from its
    // new start with its new parameters; a given duration key replaces the measured one.
    tracker.startTracking("Cancelled", {}, false);
    tracker.stopTracking("Cancelled");
    tracker.stopAndSend("Cancelled", {}, std::nullopt, std::nullopt);
    tracker.startTracking("Restarted", {{"try", "1"}}, false);
    advance(5);
    tracker.startTracking("Restarted", {{"try", "2"}}, false);
    advance(1);
    tracker.stopAndSend("Restarted", {}, std::nullopt, std::nullopt);
    tracker.startTracking("Given", {{kDurationKey, "7"}}, false);
    tracker.stopAndSend("Given", {}, std::nullopt, std::nullopt);

    EXPECT_EQ(sentDuration("Cancelled"), "none");
    EXPECT_EQ(sentDuration("Restarted"), "1.0");
    EXPECT_EQ(fake->calls().value(1).parameters.value("try"), "2");
    EXPECT_EQ(sentDuration("Given"), "7");
}

TEST_F(DurationSignals, InactiveTimeIsLeftOutUnlessIncluded) {
    tracker.startTracking("Default", {}, false);
    tracker.startTracking("WithBackground", {}, true);
    tracker.startTracking("TwoPauses", {}, false);
    advance(10);
    setApplicationActive(false);
    advance(30);
    setApplicationActive(true);
    advance(10);
    tracker.stopAndSend("Default", {}, std::nullopt, std::nullopt);
    tracker.stopAndSend("WithBackground", {}, std::nullopt, std::nullopt);
    setApplicationActive(false);
    advance(15);
    setApplicationActive(true);
    advance(5);
    tracker.stopAndSend("TwoPauses", {}, std::nullopt, std::nullopt);

    EXPECT_EQ(sentDuration("Default"), "20.0");
    EXPECT_EQ(sentDuration("WithBackground"), "50.0");
    EXPECT_EQ(sentDuration("TwoPauses"), "25.0");
}

TEST_F(DurationSignals, MeasurementStartedWhileInactiveNeverGoesNegative) {
    tracker.startTracking("Before", {}, false);
    advance(5);
    setApplicationActive(false);
    advance(20);
    tracker.startTracking("During", {}, false);
    advance(10);
    setApplicationActive(true);
    advance(5);
    tracker.stopAndSend("Before", {}, std::nullopt, std::nullopt);
    tracker.stopAndSend("During", {}, std::nullopt, std::nullopt);

    EXPECT_EQ(sentDuration("Before"), "10.0");
    EXPECT_EQ(sentDuration("During"), "5.0");
}

TEST_F(DurationSignals, FacadeDrivesTheSharedTracker) {
    analytics::SignalHarbor::startDurationSignal("FacadeMeasurement", {{"from", "start"}});
    advance(1.234);
    analytics::SignalHarbor::stopAndSendDurationSignal("FacadeMeasurement");
    analytics::SignalHarbor::startDurationSignal("FacadeCancelled");
    analytics::SignalHarbor::cancelDurationSignal("FacadeCancelled");
    analytics::SignalHarbor::stopAndSendDurationSignal("FacadeCancelled");

    ASSERT_EQ(fake->calls().size(), 1);
    EXPECT_EQ(fake->calls()[0].parameters,
              (SignalParameters{{kDurationKey, "1.234"}, {"from", "start"}}));
}
