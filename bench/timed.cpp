// Runs a command as a process of its own and prints what it cost:
//
//   timed [-o FILE] COMMAND [ARGUMENTS...]
//
// prints "WALL_US CPU_US PEAK_KIB USER_US SYSTEM_US" on stdout: wall time,
// user plus system time of the whole process (its children included), its
// peak resident size, then the user and the system time apart. The command's own output goes to FILE (made anew), or to /dev/null,
// so that what it listed can be checked after. Exit status 0 when the
// command ended with 0, else 1.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long now_us()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

long long us(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* output = "/dev/null";
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
        output = argv[2];
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: timed [-o FILE] COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    // Opened before the clock starts; one that cannot be made fails the run.
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::perror(output);
        return 1;
    }
    std::fflush(stdout);
    const long long start = now_us();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        if (dup2(out, STDOUT_FILENO) < 0) {
            std::perror("dup2");
            _exit(127);
        }
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    pid_t got;
    do
        got = wait4(child, &status, 0, &usage);
    while (got < 0 && errno == EINTR);
    const long long wall = now_us() - start;
    if (got < 0) {
        std::perror("wait4");
        return 1;
    }
    const long long user = us(usage.ru_utime), system = us(usage.ru_stime);
    std::printf("%lld %lld %ld %lld %lld\n", wall, user + system, usage.ru_maxrss, user, system);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
