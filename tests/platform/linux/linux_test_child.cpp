// A child process for the platform tests: it can ignore SIGTERM (and say "term" when one arrives),
// rename itself, start a child of its own, and says when it is ready.
//   linux_test_child [--ignore-term] [--note-term] [--comm NAME] [--spawn PROGRAM ARG... --] [anything else is ignored]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {
void noteTerm(int)
{
    const char line[] = "term\n";
    (void)!write(STDOUT_FILENO, line, sizeof line - 1);
}
} // namespace

int main(int argc, char *argv[])
{
    std::vector<char *> spawn;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0) {
            std::signal(SIGTERM, SIG_IGN);
        } else if (std::strcmp(argv[i], "--note-term") == 0) {
            std::signal(SIGTERM, noteTerm);
        } else if (std::strcmp(argv[i], "--comm") == 0 && i + 1 < argc) {
            prctl(PR_SET_NAME, argv[++i], 0, 0, 0);
        } else if (std::strcmp(argv[i], "--spawn") == 0) {
            for (++i; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
                spawn.push_back(argv[i]);
        }
    }
    if (!spawn.empty()) {
        spawn.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            // The grandchild must not outlive the test that started its parent.
            prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            execv(spawn.front(), spawn.data());
            _exit(127);
        }
        std::printf("child %d\n", int(child));
    }
    std::printf("ready %d\n", int(getpid()));
    std::fflush(stdout);
    for (;;)
        pause();
}
