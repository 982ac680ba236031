// The fake `cloudflared` of the tests: plain C++ and POSIX so that it starts in
// a few milliseconds. The script language and the lookup are described in
// FakeCloudflared.h.

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What SIGTERM does, as the latest on-term command set it. Read by the handler,
// so only plain words that the handler may touch.
volatile sig_atomic_t g_termExitCode = 0;
volatile sig_atomic_t g_termDelayMs = -1; // -1: exit at once
volatile sig_atomic_t g_termIgnored = 0;
volatile sig_atomic_t g_termKills = 0; // end by the signal itself, as `access` does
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
    if (g_termKills) {
        // Blocked while this handler runs: it kills once the handler returns.
        signal(SIGTERM, SIG_DFL);
        raise(SIGTERM);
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

volatile sig_atomic_t g_usr1Count = 0;

void onUsr1(int)
{
    g_usr1Count = g_usr1Count + 1;
}

// Blocked except while the script awaits it, so one sent early is kept for
// the next await.
void awaitUsr1()
{
    static sig_atomic_t consumed = 0;
    sigset_t open;
    sigprocmask(SIG_BLOCK, nullptr, &open);
    sigdelset(&open, SIGUSR1);
    while (g_usr1Count <= consumed) {
        sigsuspend(&open);
    }
    consumed = consumed + 1;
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
    for (const char* name :
        { "TUNNEL_TOKEN", "NO_AUTOUPDATE", "TUNNEL_GRACE_PERIOD", "NO_COLOR", "TUNNEL_TRANSPORT_PROTOCOL",
            "TUNNEL_EDGE_IP_VERSION", "TUNNEL_SERVICE_TOKEN_ID", "TUNNEL_SERVICE_TOKEN_SECRET" }) {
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

// The metrics server: what /ready answers is set by the script as it runs,
// and read by the server thread at each request.
std::atomic<int> g_readyStatus { 503 }; // 0: accept and never answer
std::atomic<int> g_readyConnections { 0 };

// One line per request ("GET /ready"), beside the run's record, so tests can
// count what was asked.
void noteRequest(const std::string& requestLine)
{
    const char* dir = std::getenv("FAKE_CLOUDFLARED_RECORD_DIR");
    if (!dir || !*dir) {
        return;
    }
    const std::string path = std::string(dir) + "/" + std::to_string(getpid()) + ".requests";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    writeAll(fd, requestLine + "\n");
    close(fd);
}

void serveOne(int client)
{
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(client);
            return;
        }
        request.append(buffer, static_cast<size_t>(got));
    }
    const std::string requestLine = request.substr(0, request.find("\r\n"));
    noteRequest(requestLine);
    const int status = g_readyStatus.load();
    if (requestLine.rfind("GET /ready ", 0) == 0 && status == 0) {
        return; // left open, unanswered: a server that stalls
    }
    std::string head;
    std::string body;
    if (requestLine.rfind("GET /ready ", 0) == 0) {
        body = "{\"status\":" + std::to_string(status)
            + ",\"readyConnections\":" + std::to_string(g_readyConnections.load())
            + ",\"connectorId\":\"b69a0b89-01e0-44c8-b3ed-e510b52cea62\"}\n";
        head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Service Unavailable")
            + "\r\nContent-Type: application/json; charset=utf-8\r\n";
    } else {
        body = "404 page not found\n";
        head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n";
    }
    writeAll(client, head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    close(client);
}

// Listens on an ephemeral loopback port, as cloudflared does by default, and
// prints the line that names it.
void startMetricsServer()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("fake cloudflared: metrics server");
        _exit(72);
    }
    std::thread([listener] {
        // Signals are the script's: this thread takes none of them.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serveOne(client);
            }
        }
    }).detach();
    writeAll(STDOUT_FILENO,
        "2026-03-02T09:14:07Z INF Starting metrics server on 127.0.0.1:" + std::to_string(ntohs(address.sin_port))
            + "/metrics\n");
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
        } else if (command == "await") {
            awaitUsr1();
        } else if (command == "metrics") {
            startMetricsServer();
        } else if (command == "ready") {
            int status = 0;
            int connections = 0;
            if (rest == "hang") {
                g_readyStatus = 0;
            } else if (std::sscanf(rest.c_str(), "%d %d", &status, &connections) == 2 && status > 0) {
                g_readyConnections = connections;
                g_readyStatus = status;
            } else {
                badScript(line);
            }
        } else if (command == "on-term-print") {
            const std::string notice = unescape(rest) + "\n";
            if (g_termNoticeSize > 0 || notice.size() > sizeof g_termNotice) {
                badScript(line);
            }
            std::memcpy(g_termNotice, notice.data(), notice.size());
            g_termNoticeSize = static_cast<sig_atomic_t>(notice.size());
        } else if (command == "on-term") {
            g_termIgnored = 0;
            g_termKills = 0;
            if (rest == "ignore") {
                g_termIgnored = 1;
            } else if (rest == "die") {
                g_termKills = 1;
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
    // As the real one: the version on standard output, and nothing else runs.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        const char* version = std::getenv("FAKE_CLOUDFLARED_VERSION");
        writeAll(STDOUT_FILENO,
            std::string("cloudflared version ") + (version && *version ? version : "2023.7.3")
                + " (built 2026-12-18-1740 UTC)\n");
        return 0;
    }
    installHandler(SIGTERM, onTerm);
    installHandler(SIGUSR1, onUsr1);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    writeRecord(argc, argv);
    run(loadScript());
    waitForever();
}
