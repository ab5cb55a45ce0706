#include "platform/SignalSafe.h"

#include <cerrno>
#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

namespace platform::signalsafe {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

void appendPadded(TextBuffer& buffer, long long value, int width) {
    char digits[24];
    int count = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < 23);
    if (value < 0)
        buffer.append("-", 1);
    for (int pad = count; pad < width; ++pad)
        buffer.append("0", 1);
    while (count > 0)
        buffer.append(&digits[--count], 1);
}

} // namespace

void TextBuffer::append(const char* text) {
    if (text)
        append(text, length(text));
}

void TextBuffer::append(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count && size_ < kCapacity; ++i)
        data_[size_++] = text[i];
}

void TextBuffer::appendDecimal(long long value) {
    appendPadded(*this, value, 1);
}

void TextBuffer::appendHex(std::uintptr_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char digits[2 * sizeof(std::uintptr_t)];
    int count = 0;
    do {
        digits[count++] = kDigits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    append("0x", 2);
    while (count > 0)
        append(&digits[--count], 1);
}

void TextBuffer::appendIsoTime(std::time_t secondsSinceEpoch) {
    const long long seconds = static_cast<long long>(secondsSinceEpoch);
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    appendPadded(*this, year, 4);
    append("-", 1);
    appendPadded(*this, month, 2);
    append("-", 1);
    appendPadded(*this, day, 2);
    append("T", 1);
    appendPadded(*this, secondOfDay / 3600, 2);
    append(":", 1);
    appendPadded(*this, secondOfDay / 60 % 60, 2);
    append(":", 1);
    appendPadded(*this, secondOfDay % 60, 2);
    append("Z", 1);
}

const char* TextBuffer::c_str() {
    data_[size_] = '\0';
    return data_;
}

bool TextBuffer::writeTo(int fd) const {
    return writeAll(fd, data_, size_);
}

bool writeAll(int fd, const char* data, std::size_t count) {
    if (fd < 0)
        return false;
    while (count > 0) {
        const ssize_t written = ::write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

std::size_t length(const char* text) {
    std::size_t count = 0;
    while (text && text[count] != '\0')
        ++count;
    return count;
}

void installFatalSignalHandler(std::span<const int> signalNumbers, void (*handler)(int)) {
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) {
        alignas(16) static char memory[64 * 1024];
        stack_t alternate{};
        alternate.ss_sp = memory;
        alternate.ss_size = sizeof(memory);
        ::sigaltstack(&alternate, nullptr);
    }

    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    for (int number : signalNumbers)
        ::sigaction(number, &action, nullptr);
}

void endWithSignal(int signalNumber) {
    ::signal(signalNumber, SIG_DFL);
    // Blocked while its handler runs: unblocked, it is delivered here.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

std::time_t now() {
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return time.tv_sec;
}

} // namespace platform::signalsafe
