// A child for the output fuzzer to hold while it feeds bytes to a runner: the
// runner derives states only while its child runs. It prints nothing, so the
// only output the runner sees is the fuzzer's, and it dies with its parent, so
// a fuzzer that crashes or is killed leaves no waiting children behind.

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

int main()
{
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent == 1 || getppid() != parent) {
        return 0; // the parent went away before the death signal was armed
    }
    for (;;) {
        pause();
    }
}
