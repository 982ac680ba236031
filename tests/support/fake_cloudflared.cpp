// The fake `cloudflared` of the tests: plain C++ and POSIX so that it starts in
// a few milliseconds. The script language and the lookup are described in
// FakeCloudflared.h.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What SIGTERM does, as the latest on-term command set it. Read by the handler,
// so only plain words that the handler may touch.
volatile sig_atomic_t g_termExitCode = 0;
volatile sig_atomic_t g_termDelayMs = -1; // -1: exit at once
volatile sig_atomic_t g_termIgnored = 0;
// Written by the handler on every SIGTERM (on-term-print); set before the
// handler can see it, never changed afterwards.
char g_termNotice[1024];
volatile sig_atomic_t g_termNoticeSize = 0;
timer_t g_exitTimer {};
bool g_exitTimerCreated = false;

void onTerm(int)
{
    if (g_termNoticeSize > 0) {
        const int saved = errno;
        [[maybe_unused]] const ssize_t written
            = write(STDOUT_FILENO, g_termNotice, static_cast<size_t>(g_termNoticeSize));
        errno = saved;
    }
    if (g_termIgnored) {
        return;
    }
    if (g_termDelayMs < 0) {
        _exit(g_termExitCode);
    }
    // A later SIGTERM leaves the first grace period running, as cloudflared does.
    itimerspec current {};
    timer_gettime(g_exitTimer, &current);
    if (current.it_value.tv_sec != 0 || current.it_value.tv_nsec != 0) {
        return;
    }
    itimerspec due {};
    due.it_value.tv_sec = g_termDelayMs / 1000;
    due.it_value.tv_nsec = static_cast<long>(g_termDelayMs % 1000) * 1000000L;
    if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) {
        _exit(g_termExitCode);
    }
    timer_settime(g_exitTimer, 0, &due, nullptr);
}

void onExitTimer(int)
{
    _exit(g_termExitCode);
}

void installHandler(int signal, void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void ensureExitTimer()
{
    if (g_exitTimerCreated) {
        return;
    }
    installHandler(SIGALRM, onExitTimer);
    sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (timer_create(CLOCK_MONOTONIC, &event, &g_exitTimer) != 0) {
        std::perror("fake cloudflared: timer_create");
        _exit(70);
    }
    g_exitTimerCreated = true;
}

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            _exit(74); // the reader went away
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void writeAll(int fd, const std::string& text)
{
    writeAll(fd, text.data(), text.size());
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
        case 'n':
            out += '\n';
            ++i;
            break;
        case 'r':
            out += '\r';
            ++i;
            break;
        case 't':
            out += '\t';
            ++i;
            break;
        case '\\':
            out += '\\';
            ++i;
            break;
        case 'x':
            if (i + 3 < text.size() && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
                out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
                i += 3;
                break;
            }
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

timespec monotonicNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later(timespec from, long long ms)
{
    from.tv_sec += static_cast<time_t>(ms / 1000);
    from.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (from.tv_nsec >= 1000000000L) {
        from.tv_sec += 1;
        from.tv_nsec -= 1000000000L;
    }
    return from;
}

bool reached(const timespec& now, const timespec& deadline)
{
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

void sleepMs(long long ms)
{
    const timespec deadline = later(monotonicNow(), ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) { }
}

bool readFile(const std::string& path, std::string& contents)
{
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    contents.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        contents.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

std::string readLink(const char* path)
{
    char buffer[4096];
    const ssize_t size = readlink(path, buffer, sizeof buffer);
    return size < 0 ? std::string() : std::string(buffer, static_cast<size_t>(size));
}

// Record values are one per line, so line breaks, tabs and backslashes are escaped.
std::string escapeRecordValue(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void writeRecord(int argc, char** argv)
{
    const char* dir = std::getenv("FAKE_CLOUDFLARED_RECORD_DIR");
    if (!dir || !*dir) {
        return;
    }
    std::string record = "pid\t" + std::to_string(getpid()) + "\n";
    for (int i = 1; i < argc; ++i) {
        record += "arg\t" + escapeRecordValue(argv[i]) + "\n";
    }
    for (const char* name : { "TUNNEL_TOKEN", "NO_AUTOUPDATE", "TUNNEL_GRACE_PERIOD", "NO_COLOR" }) {
        if (const char* value = std::getenv(name)) {
            record += std::string("env\t") + name + "\t" + escapeRecordValue(value) + "\n";
        }
    }
    std::string commandLine;
    readFile("/proc/self/cmdline", commandLine);
    while (!commandLine.empty() && commandLine.back() == '\0') {
        commandLine.pop_back();
    }
    for (char& c : commandLine) {
        if (c == '\0') {
            c = ' ';
        }
    }
    record += "cmdline\t" + escapeRecordValue(commandLine) + "\n";
    record += "stdin\t" + escapeRecordValue(readLink("/proc/self/fd/0")) + "\n";
    record += "exe\t" + escapeRecordValue(readLink("/proc/self/exe")) + "\n";

    const std::string finalPath = std::string(dir) + "/" + std::to_string(getpid()) + ".record";
    const std::string temporaryPath = finalPath + ".tmp";
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    writeAll(fd, record);
    close(fd);
    rename(temporaryPath.c_str(), finalPath.c_str());
}

std::string tokenFileName(const std::string& token)
{
    std::string name = token;
    for (char& c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        if (!allowed) {
            c = '_';
        }
    }
    return name;
}

const char* const defaultScript = "print 2026-03-02T09:14:07Z INF Starting tunnel "
                                  "tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d\n"
                                  "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                                  "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                                  "location=fra08 protocol=quic\n"
                                  "wait\n";

// The file the script came from (empty for the built-in one).
std::string g_scriptPath;

std::string loadScript()
{
    std::string script;
    const char* dir = std::getenv("FAKE_CLOUDFLARED_SCRIPT_DIR");
    const char* token = std::getenv("TUNNEL_TOKEN");
    if (dir && *dir && token && *token && readFile(std::string(dir) + "/" + tokenFileName(token), script)) {
        g_scriptPath = std::string(dir) + "/" + tokenFileName(token);
        return script;
    }
    const char* path = std::getenv("FAKE_CLOUDFLARED_SCRIPT");
    if (path && *path && readFile(path, script)) {
        g_scriptPath = path;
        return script;
    }
    return defaultScript;
}

// How many runs of this script came before this one: a counter in a file
// beside the script, taken and bumped under a lock, so children that start
// side by side count once each.
long earlierRuns()
{
    static long counted = -1;
    if (counted >= 0 || g_scriptPath.empty()) {
        return counted < 0 ? 0 : counted;
    }
    const std::string path = g_scriptPath + ".runs";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        std::perror("fake cloudflared: run counter");
        _exit(71);
    }
    char buffer[32] = {};
    const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
    counted = got > 0 ? std::atol(buffer) : 0;
    const std::string next = std::to_string(counted + 1);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size())) {
        std::perror("fake cloudflared: run counter");
        _exit(71);
    }
    close(fd); // drops the lock
    return counted;
}

[[noreturn]] void waitForever()
{
    for (;;) {
        pause();
    }
}

[[noreturn]] void badScript(const std::string& line)
{
    writeAll(STDERR_FILENO, "fake cloudflared: bad script line: " + line + "\n");
    _exit(2);
}

void flood(double seconds, const std::string& text)
{
    std::string block;
    const std::string line = text + "\n";
    while (block.size() < 64 * 1024) {
        block += line;
    }
    const timespec deadline = later(monotonicNow(), static_cast<long long>(seconds * 1000.0));
    while (!reached(monotonicNow(), deadline)) {
        writeAll(STDOUT_FILENO, block);
    }
}

void run(const std::string& script)
{
    size_t start = 0;
    while (start <= script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string::npos) {
            end = script.size();
        }
        std::string line = script.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);

        if (command == "print") {
            writeAll(STDOUT_FILENO, unescape(rest) + "\n");
        } else if (command == "write") {
            writeAll(STDOUT_FILENO, unescape(rest));
        } else if (command == "sleep") {
            sleepMs(std::atoll(rest.c_str()));
        } else if (command == "exit") {
            _exit(std::atoi(rest.c_str()));
        } else if (command == "wait") {
            waitForever();
        } else if (command == "fail-runs") {
            long runs = 0;
            int code = 0;
            if (std::sscanf(rest.c_str(), "%ld %d", &runs, &code) != 2 || runs < 0) {
                badScript(line);
            }
            if (earlierRuns() < runs) {
                _exit(code);
            }
        } else if (command == "flood") {
            const size_t gap = rest.find(' ');
            if (gap == std::string::npos) {
                badScript(line);
            }
            flood(std::atof(rest.substr(0, gap).c_str()), unescape(rest.substr(gap + 1)));
        } else if (command == "on-term-print") {
            const std::string notice = unescape(rest) + "\n";
            if (g_termNoticeSize > 0 || notice.size() > sizeof g_termNotice) {
                badScript(line);
            }
            std::memcpy(g_termNotice, notice.data(), notice.size());
            g_termNoticeSize = static_cast<sig_atomic_t>(notice.size());
        } else if (command == "on-term") {
            g_termIgnored = 0;
            if (rest == "ignore") {
                g_termIgnored = 1;
            } else if (rest.rfind("exit-after ", 0) == 0) {
                int delayMs = 0;
                int code = 0;
                if (std::sscanf(rest.c_str() + 11, "%d %d", &delayMs, &code) != 2 || delayMs < 0) {
                    badScript(line);
                }
                ensureExitTimer();
                g_termExitCode = code;
                g_termDelayMs = delayMs;
            } else if (rest.rfind("exit", 0) == 0) {
                g_termExitCode = std::atoi(rest.c_str() + 4);
                g_termDelayMs = -1;
            } else {
                badScript(line);
            }
        } else {
            badScript(line);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    installHandler(SIGTERM, onTerm);
    writeRecord(argc, argv);
    run(loadScript());
    waitForever();
}
