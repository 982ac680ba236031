/*
 * Turns process signals into a Qt signal through a non-blocking pipe. The handler writes the
 * signal number as one byte; the notifier then wakes the event loop, where drain() emits
 * quitRequested for each byte read. The write end and saved dispositions are process-wide, so an
 * instance created while another is active stays inert.
 */
#include "platform/QuitSignals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> HandledSignals = { SIGTERM, SIGINT, SIGHUP };

// Written by the handler, so plain data only; -1 while no instance listens.
volatile sig_atomic_t g_writeFd = -1;
struct sigaction g_previous[HandledSignals.size()];

extern "C" void onQuitSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a pending request: dropping this one loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (g_writeFd >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    // Set before the handlers are installed, so the first signal already finds the pipe.
    g_writeFd = fds[1];

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < HandledSignals.size(); ++i)
        ::sigaction(HandledSignals[i], &action, &g_previous[i]);

    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
}

QuitSignals::~QuitSignals()
{
    // An inert instance must leave the active one's handlers and pipe alone.
    if (!m_notifier)
        return;
    // Handlers go first, so later signals no longer reach a descriptor about to close.
    for (size_t i = 0; i < HandledSignals.size(); ++i)
        ::sigaction(HandledSignals[i], &g_previous[i], nullptr);
    const int writeFd = g_writeFd;
    g_writeFd = -1;
    ::close(writeFd);
    ::close(m_readFd);
}

void QuitSignals::drain()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t count = ::read(m_readFd, bytes, sizeof(bytes));
        if (count < 0 && errno == EINTR)
            continue;
        // An empty pipe gives -1 with EAGAIN, which ends the loop.
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT quitRequested(bytes[i]);
    }
}
