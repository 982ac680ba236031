// A stand-in cloudflared for the crash-recovery test that bears witness to the
// order of a launch: the moment it starts, it notes for every PID listed in
// $PIPEWICK_WITNESS_PIDS whether that process has already been sent SIGTERM.
// The test stops those processes first (SIGSTOP), so a SIGTERM sent to them
// stays pending where /proc shows it instead of being handled at some later
// moment. One line per start goes to $PIPEWICK_WITNESS_LOG:
//   <own pid> <pid>:term|gone|none ...
// Then it prints a registered connection and waits; SIGTERM ends it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// "term" when SIGTERM is pending (for the thread or the process), "gone" when
// the process has ended, "none" otherwise.
std::string termStatus(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    if (!status)
        return "gone";
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos
            && line.find_first_of("ZX", 6) < line.find('(')) {
            return "gone";
        }
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            pending = pending || (mask & (1ULL << (SIGTERM - 1)));
        }
    }
    return pending ? "term" : "none";
}

} // namespace

int main()
{
    std::ostringstream out;
    out << getpid();
    const char* pids = std::getenv("PIPEWICK_WITNESS_PIDS");
    std::istringstream list(pids ? pids : "");
    for (std::string pid; std::getline(list, pid, ',');) {
        if (!pid.empty())
            out << ' ' << pid << ':' << termStatus(pid);
    }
    out << '\n';
    if (const char* log = std::getenv("PIPEWICK_WITNESS_LOG")) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = out.str();
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
    const char registered[] = "2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                              "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                              "location=fra08 protocol=quic\n";
    (void)!write(STDOUT_FILENO, registered, sizeof registered - 1);
    for (;;)
        pause();
}
