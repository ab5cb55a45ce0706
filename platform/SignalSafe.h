// Text building and writing for code that runs inside a fatal-signal handler:
// fixed buffers, no allocation, no locks, no stdio, no locale. Every function
// here is async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>

namespace platform::signalsafe {

// A fixed-size text buffer; text that does not fit is cut off.
class TextBuffer {
public:
    static constexpr std::size_t kCapacity = 4096;

    void clear() { size_ = 0; }
    void append(const char* text);
    void append(const char* text, std::size_t length);
    void appendDecimal(long long value);
    void appendHex(std::uintptr_t value); // "0x" and lower-case digits
    // "2026-01-31T09:15:02Z" for the given seconds since the epoch (UTC).
    void appendIsoTime(std::time_t secondsSinceEpoch);

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // NUL-terminated view (the terminator is not counted in size()).
    const char* c_str();

    // Writes the whole buffer to the descriptor; false on a write error.
    bool writeTo(int fd) const;

private:
    char data_[kCapacity + 1] = {};
    std::size_t size_ = 0;
};

// Writes all bytes, retrying short writes and EINTR; false on an error.
bool writeAll(int fd, const char* data, std::size_t length);
// Length of a NUL-terminated text.
std::size_t length(const char* text);
// Seconds since the epoch from the real-time clock.
std::time_t now();

// Ends the process from a fatal-signal handler the way the signal would have:
// its default action, delivered at once. Where that action does not end the
// process (the first process of a pid namespace ignores the signals it sends
// itself), the process exits with 128 + the signal number instead of
// returning into a fault of its own. It does not return, but is not marked
// so: the address sanitizer allocates before each call to such a function.
void endWithSignal(int signalNumber);

// Not itself async-signal-safe: installs a handler for fatal signals. Runs on
// the alternate signal stack (set up for the calling thread when it has none,
// so a stack overflow can still be handled), restarts interrupted calls, and
// loads the unwinder first so backtrace() inside the handler does not allocate.
void installFatalSignalHandler(std::span<const int> signalNumbers, void (*handler)(int));

} // namespace platform::signalsafe
