// The child's output path: the same bytes fed to one runner in one chunk and
// to another in chunks of sizes the input chooses must give the same log, the
// same count of appended lines and the same state, and the log must stay
// within its bounds. Pipes cut output anywhere, so nothing may depend on where.
//
// Input: byte 0 & 7 = n, the next n bytes are the chunk sizes (used in turn;
// none means one byte at a time), the rest is the output. A size byte b below
// 0xEF means b + 1 bytes, 0xEF up to where the unfinished line is a multiple
// of the 16 KiB line cut long, from 0xF0 up (b - 0xEF) KiB.

#include "FuzzCheck.h"
#include "model/TunnelState.h"
#include "supervision/TunnelRunner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QUuid>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QString g_childPath;

// A runner holding a running child: states are derived only then.
std::unique_ptr<TunnelRunner> startedRunner()
{
    auto runner = std::make_unique<TunnelRunner>(QUuid::createUuid());
    runner->start(g_childPath, QStringLiteral("fuzz-token"));
    FUZZ_CHECK(runner->state() == TunnelState::starting(),
        QStringLiteral("the idle child %1 did not start: %2").arg(g_childPath, runner->log().lines().join(u'\n')));
    return runner;
}

struct RunnerPair
{
    std::unique_ptr<TunnelRunner> whole;
    std::unique_ptr<TunnelRunner> chunked;
};

RunnerPair g_pair;
// The process objects of retired runners: a runner lets go of a child that is
// still running, and the object goes once it has seen the child's end.
QList<QPointer<QProcess>> g_retiredProcesses;

void retire(std::unique_ptr<TunnelRunner> runner)
{
    if (!runner) {
        return;
    }
    runner->forceKill();
    if (auto* process = runner->findChild<QProcess*>()) {
        g_retiredProcesses.append(process);
    }
    runner.reset();
}

void collectRetired()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_retiredProcesses.removeAll(nullptr);
}

// At exit the killed children are waited for, so that nothing is left to leak.
void retireAll()
{
    retire(std::move(g_pair.whole));
    retire(std::move(g_pair.chunked));
    for (const QPointer<QProcess>& process : std::as_const(g_retiredProcesses)) {
        if (process) {
            process->waitForFinished(5000);
        }
    }
    collectRetired();
}

// Every fork() of the fuzzer is slow (its memory becomes copy-on-write), so a
// pair of runners serves many inputs. The log checks do not depend on what a
// pair saw before: its log is cleared and no unfinished line is left over.
// The state does (connections stay registered), so a pair that left
// `starting` is replaced after a while, and at once when replaying kept inputs,
// where each must give the same verdict on its own.
#ifdef PIPEWICK_FUZZ_REPLAY
constexpr int inputsPerConnectedPair = 1;
#else
constexpr int inputsPerConnectedPair = 256;
#endif
int g_inputsOnPair = 0;

void ensureFreshPair()
{
    const bool clean = g_pair.whole && g_pair.whole->state() == TunnelState::starting() && g_pair.chunked
        && g_pair.chunked->state() == TunnelState::starting();
    if (g_pair.whole && (clean || g_inputsOnPair < inputsPerConnectedPair)) {
        ++g_inputsOnPair;
        return;
    }
    retire(std::move(g_pair.whole));
    retire(std::move(g_pair.chunked));
    collectRetired();
    g_pair.whole = startedRunner();
    g_pair.chunked = startedRunner();
    g_inputsOnPair = 1;
}

// The bytes up to where the unfinished line reaches the next multiple of the
// line cut, the chunk boundary that a cut is most likely to get wrong.
qsizetype sizeToNextCut(const QByteArray& output, qsizetype position)
{
    const qsizetype lineStart = position > 0 ? output.lastIndexOf('\n', position - 1) + 1 : 0;
    const qsizetype done = position - lineStart;
    return (done / CloudflaredOutput::maxLineBytes + 1) * CloudflaredOutput::maxLineBytes - done;
}

void feedChunked(TunnelRunner& runner, const QByteArray& output, const QByteArray& sizes)
{
    qsizetype position = 0;
    qsizetype turn = 0;
    while (position < output.size()) {
        qsizetype size = 1;
        if (!sizes.isEmpty()) {
            const auto b = static_cast<unsigned char>(sizes[turn++ % sizes.size()]);
            size = b < 0xEF ? b + 1 : b == 0xEF ? sizeToNextCut(output, position) : (b - 0xEF) * 1024;
        }
        size = std::min(size, output.size() - position);
        runner.consume(QByteArray::fromRawData(output.constData() + position, size));
        position += size;
    }
}

void checkSameAndBounded(
    const TunnelRunner& whole, const TunnelRunner& chunked, qint64 wholeBase, qint64 chunkedBase, const char* when)
{
    const qint64 appended = whole.log().totalAppended() - wholeBase;
    FUZZ_CHECK(appended == chunked.log().totalAppended() - chunkedBase,
        QStringLiteral("%1: %2 lines appended in one chunk, %3 in pieces")
            .arg(QLatin1String(when))
            .arg(appended)
            .arg(chunked.log().totalAppended() - chunkedBase));
    const QStringList& lines = whole.log().lines();
    if (lines != chunked.log().lines()) {
        const QStringList& other = chunked.log().lines();
        qsizetype i = 0;
        while (i < lines.size() && i < other.size() && lines[i] == other[i]) {
            ++i;
        }
        FUZZ_CHECK(lines == chunked.log().lines(),
            QStringLiteral("%1: logs differ at line %2 of %3/%4: one chunk %5, in pieces %6")
                .arg(QLatin1String(when))
                .arg(i)
                .arg(lines.size())
                .arg(other.size())
                .arg(i < lines.size() ? FuzzCheck::quoted(lines[i]) : QStringLiteral("(none)"),
                    i < other.size() ? FuzzCheck::quoted(other[i]) : QStringLiteral("(none)")));
    }
    FUZZ_CHECK(whole.state() == chunked.state(),
        QStringLiteral("%1: state %2 in one chunk, %3 in pieces")
            .arg(QLatin1String(when), whole.state().label(), chunked.state().label()));

    // The log was cleared before the input, so it holds exactly the latest
    // lines: all of them, or as many as the line and byte bounds allow.
    FUZZ_CHECK(whole.log().bytes() <= LogRing::maxBytes,
        QStringLiteral("%1: a log of %2 bytes").arg(QLatin1String(when)).arg(whole.log().bytes()));
    FUZZ_CHECK(lines.size() == std::min<qint64>(appended, LogRing::maxLines)
            || (lines.size() < appended && whole.log().bytes() + CloudflaredOutput::maxLineBytes > LogRing::maxBytes),
        QStringLiteral("%1: %2 lines appended but %3 kept").arg(QLatin1String(when)).arg(appended).arg(lines.size()));
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.isEmpty() && !line.contains(u'\n'), FuzzCheck::quoted(line));
        // At most three bytes per UTF-16 unit: only long lines need counting.
        if (line.size() * 3 > CloudflaredOutput::maxLineBytes) {
            FUZZ_CHECK(line.toUtf8().size() <= CloudflaredOutput::maxLineBytes,
                QStringLiteral("a line of %1 bytes").arg(line.toUtf8().size()));
        }
    }
    const TunnelState::Kind kind = whole.state().kind();
    FUZZ_CHECK(kind == TunnelState::Kind::Starting || kind == TunnelState::Kind::Connected
            || kind == TunnelState::Kind::Reconnecting,
        QStringLiteral("output alone led to %1").arg(whole.state().label()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_runner_output";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    g_childPath = QString::fromUtf8(PIPEWICK_FUZZ_CHILD);
    // Registered after the application exists, so it runs before the
    // application goes: the runners and their children go first.
    std::atexit(retireAll);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype sizeCount = std::min<qsizetype>(input[0] & 7, input.size() - 1);
    const QByteArray sizes = input.mid(1, sizeCount);
    const QByteArray output = input.mid(1 + sizeCount);

    ensureFreshPair();
    TunnelRunner& whole = *g_pair.whole;
    TunnelRunner& chunked = *g_pair.chunked;
    whole.setLogLines({});
    chunked.setLogLines({});
    const qint64 wholeBase = whole.log().totalAppended();
    const qint64 chunkedBase = chunked.log().totalAppended();

    if (!output.isEmpty()) {
        whole.consume(output);
    }
    feedChunked(chunked, output, sizes);
    checkSameAndBounded(whole, chunked, wholeBase, chunkedBase, "after the output");

    // A final line feed ends whatever was left unfinished, in both the same way,
    // and leaves nothing behind for the next input.
    whole.consume(QByteArrayLiteral("\n"));
    chunked.consume(QByteArrayLiteral("\n"));
    checkSameAndBounded(whole, chunked, wholeBase, chunkedBase, "after a closing line feed");
    return 0;
}
