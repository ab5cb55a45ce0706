#include "tests/support/LogCapture.h"

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
std::atomic<LogCapture*> current{nullptr};
}

LogCapture::LogCapture(const char* category)
    : category_(category) {
    current = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    LogCapture* capture = current;
    if (!capture)
        return;
    if (context.category && std::strcmp(context.category, capture->category_) == 0) {
        const char* level = type == QtInfoMsg       ? "info"
                            : type == QtWarningMsg  ? "warning"
                            : type == QtCriticalMsg ? "error"
                                                    : "other";
        const QString line = QLatin1String(level) + QLatin1String(": ") + message;
        {
            QMutexLocker lock(&capture->mutex_);
            capture->lines_.append(line);
        }
        if (capture->onLine)
            capture->onLine(line);
    }
    if (capture->previous_)
        capture->previous_(type, context, message);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&mutex_);
    return lines_;
}

qsizetype LogCapture::count(const QString& line) const {
    return lines().count(line);
}

qsizetype LogCapture::countStartingWith(const QString& prefix) const {
    const QStringList all = lines();
    return std::count_if(all.begin(), all.end(),
                         [&](const QString& line) { return line.startsWith(prefix); });
}

bool LogCapture::waitForStart(const QString& prefix, std::chrono::milliseconds timeout) const {
    return testsupport::waitUntil([&] { return countStartingWith(prefix) > 0; }, timeout);
}

bool LogCapture::waitFor(const QString& line, qsizetype times,
                         std::chrono::milliseconds timeout) const {
    return testsupport::waitUntil([&] { return count(line) >= times; }, timeout);
}
