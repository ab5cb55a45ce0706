// A stand-in for a browser's process tree, for bench/idle_agent.sh: run
// under the name of a browser (`chrome`), it keeps that many processes of
// its own (each a child that execed this program) and starts one more a
// second that execs it too and lives five seconds, as a browser starts
// renderers and helpers. Its processes end with it.
//   chrome [processes]   (default: 30)
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

volatile std::sig_atomic_t stopping = 0;

pid_t startChild(char* self, const char* role) {
    char* arguments[] = {self, const_cast<char*>(role), nullptr};
    pid_t pid = 0;
    return ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, arguments, environ) == 0 ? pid
                                                                                            : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--resident") == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::pause();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--helper") == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::sleep(5);
        return 0;
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    const int processes = argc > 1 ? std::atoi(argv[1]) : 30;
    std::vector<pid_t> children;
    for (int i = 1; i < processes; ++i)
        children.push_back(startChild(argv[0], "--resident"));
    while (!stopping) {
        ::sleep(1);
        if (!stopping)
            startChild(argv[0], "--helper");
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    while (::wait(nullptr) > 0) {
    }
    return 0;
}
