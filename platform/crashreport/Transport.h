// Sends the outbox's envelopes to the service, oldest first, on a thread of
// its own with its own event loop. A sent envelope is deleted; one the service
// refuses for good (a 4xx answer other than 408 and 429) is deleted with a
// warning; on any other failure the envelope and those after it stay for the
// next try.
#pragma once

#include "platform/crashreport/Dsn.h"
#include "platform/crashreport/Outbox.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class QThread;

namespace platform::crashreport {

class Sender;

class Transport {
public:
    Transport(Dsn dsn, Outbox outbox);
    ~Transport(); // aborts sends in flight; their envelopes stay on disk
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Asks for every waiting envelope to be sent. Any thread; returns at once.
    void requestSend();
    // Waits until every send asked for so far has been tried; false on timeout.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    friend class Sender;
    void roundStarting(std::uint64_t& target);
    bool roundFinished(std::uint64_t target); // true: another round was asked for

    QThread* thread_ = nullptr;
    Sender* sender_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t requested_ = 0;
    std::uint64_t completed_ = 0;
};

} // namespace platform::crashreport
