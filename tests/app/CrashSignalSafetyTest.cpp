// The fatal-signal path must not touch the allocator: a crash inside malloc
// holds its lock, and a handler that allocates would then hang instead of
// ending the process. This executable traps every allocation of a thread that
// asks for it.
#include "app/CrashGuard.h"
#include "platform/CrashReporter.h"
#include "tests/app/ChildProcess.h"
#include "tests/support/LocalHttpCollector.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The flag is per thread, so only the thread that sets it is trapped, and other threads of the
// same child process keep allocating normally.
thread_local bool trapAllocations = false;

// Runs at the start of every allocation and release. When the flag is set, it reports on stderr
// and ends the process with status 42, using only write and _exit, which do not allocate, so the
// trap cannot re-enter itself.
void onAllocation() {
    if (!trapAllocations)
        return;
    static const char kMessage[] = "allocation inside the crash handler\n";
    // The length drops the array's terminating NUL. The result is not checked because the process
    // exits on the next line either way.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    ::_exit(42);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the sanitizer supplies the allocator, so the trap registers through its
// allocation and free hooks instead of defining malloc here.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
// The bool only gives the registration call a place to run during static initialisation, before
// any test starts.
const bool hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { onAllocation(); },
                                              [](const volatile void*) { onAllocation(); });
} // namespace
#else
extern "C" {
// These are glibc's own allocator entry points. The wrappers below forward to them so that they do
// not call themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

// Defining malloc, calloc, realloc and free in the executable routes every such call in the
// process through onAllocation before the real allocator.
void* malloc(size_t size) {
    onAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    onAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    onAllocation();
    return __libc_realloc(pointer, size);
}
// Freeing a null pointer touches nothing, so only a real release counts as an allocation.
void free(void* pointer) {
    if (pointer)
        onAllocation();
    __libc_free(pointer);
}
}
#endif

// Shows that the trap fires at all, so that the next test cannot pass merely because no trap was
// ever armed. The volatile pointer keeps the malloc and free pair from being optimised away.
TEST(CrashSignalSafety, TheAllocationTrapCatchesAnAllocation) {
    const int status = testsupport::runInChild([] {
        trapAllocations = true;
        void* volatile memory = std::malloc(16);
        std::free(memory);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
}

// Crash reporting and the entry steps are set up while allocation is still allowed. Only then is
// the trap armed and SIGSEGV raised, so any allocation in the handler ends the child with exit
// status 42 instead of the signal.
TEST(CrashSignalSafety, TheFatalSignalPathWritesEverythingWithoutAllocating) {
    testsupport::TempHome home;
    qputenv("SENTRY_DSN", testsupport::unreachableDsn().toUtf8());
    const int status = testsupport::runInChild([] {
        crashguard::startCrashReporting();
        crashguard::installEntrySteps();
        trapAllocations = true;
        ::raise(SIGSEGV);
    });
    qunsetenv("SENTRY_DSN");
    // When the child exited instead of dying by the signal, the message shows its exit status, for
    // example 42 when the handler allocated.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
        << (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status)) : "");

    QFile log(crashguard::crashLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        log.readAll().contains("] Fatal signal: SIGSEGV (segmentation fault)\nStack trace:\n"));
    // Exactly one .crash file must be waiting in the outbox, and it must record the signal type.
    const QStringList pending = QDir(platform::CrashReporter::outboxFolder())
                                    .entryList({QStringLiteral("*.crash")}, QDir::Files);
    ASSERT_EQ(pending.size(), 1);
    QFile report(platform::CrashReporter::outboxFolder() + '/' + pending.first());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("\ntype SIGSEGV\n"));
}
