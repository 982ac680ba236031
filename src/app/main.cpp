#include "app/AppShell.h"
#include "app/InstanceQueries.h"
#include "app/QueryOutput.h"
#include "platform/InstanceLock.h"
#include "platform/QuitSignals.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"
#include "platform/Translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <sys/resource.h>

#ifdef PIPEWICK_BENCH_PROBE
#include "app/BenchProbe.h"
#endif

namespace {

// The translation context of the command line's texts, which belong to no class.
struct CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Pipewick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIPEWICK_VERSION));
}

void printError(const QString& message)
{
    std::fprintf(stderr, "pipewick: %s\n", message.toLocal8Bit().constData());
}

void printOutput(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

struct Invocation
{
    QString request; // "reopen", "stop-all", "logs", "quit", or a query: "status", "url", "start", "stop"
    QString argument; // the tunnel's name for "url", "start" and "stop"
    bool json = false; // the status as JSON
    QString activationToken;
};

// Exits for --help and --version; nothing when the command line is wrong
// (after saying why).
std::optional<Invocation> parseCommandLine(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CommandLine::tr("Runs and watches cloudflared tunnels from the system tray.\n"
                                                     "With no option, starts Pipewick or shows its Settings window."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption stopAll(QStringLiteral("stop-all"), CommandLine::tr("Stop every running tunnel."));
    const QCommandLineOption logs(QStringLiteral("logs"),
        CommandLine::tr("Show the Tunnel Logs window (starting Pipewick when it is not running)."));
    const QCommandLineOption quit(QStringLiteral("quit"), CommandLine::tr("Stop the tunnels and quit Pipewick."));
    const QCommandLineOption status(QStringLiteral("status"),
        CommandLine::tr("Print every tunnel of the running Pipewick: name, kind, state, connections and address."));
    const QCommandLineOption json(QStringLiteral("json"), CommandLine::tr("With --status: print them as JSON."));
    const QString name = CommandLine::tr("name");
    const QCommandLineOption url(QStringLiteral("url"),
        CommandLine::tr("Print the address of the quick tunnel <name>, waiting up to %1 seconds for it.")
            .arg(InstanceQueries::addressWaitMs / 1000),
        name);
    const QCommandLineOption start(QStringLiteral("start"), CommandLine::tr("Start the tunnel <name>."), name);
    const QCommandLineOption stop(QStringLiteral("stop"), CommandLine::tr("Stop the tunnel <name>."), name);
    parser.addOptions({ stopAll, logs, quit, status, json, url, start, stop });
    // Qt's own window-system options, read by QApplication later on.
    for (const char* qtName : { "platform", "platformtheme", "display", "style", "stylesheet", "qwindowgeometry",
             "qwindowtitle", "qwindowicon", "session" }) {
        QCommandLineOption qtOption(QString::fromLatin1(qtName), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    parser.process(app);

    if (!parser.positionalArguments().isEmpty()) {
        printError(CommandLine::tr("unexpected argument “%1” (see --help).").arg(parser.positionalArguments().first()));
        return std::nullopt;
    }
    QStringList actions;
    for (const auto* option : { &stopAll, &logs, &quit, &status, &url, &start, &stop }) {
        if (parser.isSet(*option))
            actions << option->names().first();
    }
    if (actions.size() > 1) {
        printError(CommandLine::tr("choose one of --%1 (see --help).").arg(actions.join(QStringLiteral(", --"))));
        return std::nullopt;
    }
    if (parser.isSet(json) && actions != QStringList { status.names().first() }) {
        printError(CommandLine::tr("--json goes with --status (see --help)."));
        return std::nullopt;
    }

    Invocation invocation;
    invocation.request = actions.isEmpty() ? QStringLiteral("reopen") : actions.first();
    for (const auto* option : { &url, &start, &stop }) {
        if (parser.isSet(*option))
            invocation.argument = parser.value(*option);
    }
    if (!invocation.argument.isNull() && invocation.argument.isEmpty()) {
        printError(CommandLine::tr("--%1 needs the name of a tunnel (see --help).").arg(invocation.request));
        return std::nullopt;
    }
    invocation.json = parser.isSet(json);
    invocation.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (invocation.activationToken.isEmpty())
        invocation.activationToken = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return invocation;
}

QString notRunningMessage(const QString& request)
{
    if (request == QLatin1String("stop-all"))
        return CommandLine::tr("Pipewick is not running, so it has no tunnels to stop.");
    return CommandLine::tr("Pipewick is not running.");
}

// Every tunnel's pipes, the keyring and D-Bus connections and the request
// socket share one table of file descriptors; the soft limit (often 1024)
// is only a default, the hard one is what the system allows.
void raiseFileLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void printBusy(int waitedMs)
{
    printError(CommandLine::tr("the running Pipewick is busy and did not answer within %1 seconds; it may still "
                               "carry out the request.")
                   .arg(waitedMs / 1000));
}

void printRefused(const QString& request)
{
    printError(
        CommandLine::tr("the running Pipewick does not understand “--%1”; is it an older version?").arg(request));
}

// Whether a launch that found the instance lock taken waits for its holder to
// start listening.
enum class WaitForStart { No, Yes };

// What a second launch makes of the running Pipewick's answer; nothing when
// none runs.
std::optional<int> handOver(const Invocation& invocation, WaitForStart wait = WaitForStart::No)
{
    const SingleInstance::Delivery delivery = wait == WaitForStart::Yes
        ? SingleInstance::sendOnceListening(invocation.request, invocation.activationToken)
        : SingleInstance::sendToRunning(invocation.request, invocation.activationToken);
    switch (delivery) {
    case SingleInstance::Delivery::Acknowledged:
        return 0;
    case SingleInstance::Delivery::Busy:
        printBusy(SingleInstance::defaultAnswerTimeoutMs);
        return 1;
    case SingleInstance::Delivery::Refused:
        printRefused(invocation.request);
        return 1;
    case SingleInstance::Delivery::NotRunning:
        break;
    }
    return std::nullopt;
}

// A script's query to the running Pipewick (--status, --url, --start,
// --stop): prints its answer and gives the exit code. With none running,
// it fails; it never starts one.
int askRunning(const Invocation& invocation)
{
    const SingleInstance::Answer answer = SingleInstance::ask(invocation.request, invocation.argument);
    switch (answer.delivery) {
    case SingleInstance::Delivery::Acknowledged:
        break;
    case SingleInstance::Delivery::NotRunning:
        printError(notRunningMessage(invocation.request));
        return 1;
    case SingleInstance::Delivery::Busy:
        printBusy(SingleInstance::queryAnswerTimeoutMs);
        return 1;
    case SingleInstance::Delivery::Refused:
        printRefused(invocation.request);
        return 1;
    }
    if (!answer.succeeded) {
        printError(QueryOutput::failure(answer.payload, invocation.argument));
        return 1;
    }
    if (invocation.request == QLatin1String("status")) {
        const std::optional<QByteArray> shown = QueryOutput::status(answer.payload, invocation.json);
        if (!shown) {
            printRefused(invocation.request);
            return 1;
        }
        printOutput(*shown);
    } else if (invocation.request == QLatin1String("url")) {
        printOutput(QueryOutput::address(answer.payload));
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    raiseFileLimit();
    setApplicationIdentity();
    Invocation invocation;
    InstanceLock instanceLock;
    SingleInstance instance;
    {
        // Just enough of Qt to read the command line and reach a running
        // Pipewick: a second launch connects to no display, loads no settings
        // and never touches the child ledger.
        QCoreApplication probe(argc, argv);
        // Before the parser: --help and the errors speak the user's language.
        Translations::installForUser();
        const std::optional<Invocation> parsed = parseCommandLine(probe);
        if (!parsed)
            return 1; // as QCommandLineParser does for an unknown option
        invocation = *parsed;
        if (SingleInstance::isQuery(invocation.request))
            return askRunning(invocation);
        if (const std::optional<int> handedOver = handOver(invocation))
            return *handedOver;
        // A desktop entry's "Log…" starts Pipewick too; stopping or quitting
        // one that does not run has nothing to do.
        if (invocation.request != QLatin1String("reopen") && invocation.request != QLatin1String("logs")) {
            printError(notRunningMessage(invocation.request));
            return 1;
        }

        // One Pipewick per settings folder, whatever the environment says
        // about the socket: taken before anything reads the settings, sweeps
        // the ledger or starts a tunnel.
        QString lockError;
        switch (instanceLock.acquire(SettingsStore::folder(), &lockError)) {
        case InstanceLock::Result::Acquired:
            break;
        case InstanceLock::Result::HeldElsewhere:
            // It may be starting this very moment, its socket not bound yet.
            if (const std::optional<int> handedOver = handOver(invocation, WaitForStart::Yes))
                return *handedOver;
            printError(CommandLine::tr("another Pipewick already runs with the settings in %1, but it cannot be "
                                       "reached at %2 (was it started with another XDG_RUNTIME_DIR?).")
                           .arg(SettingsStore::folder(), SingleInstance::socketPath()));
            return 1;
        case InstanceLock::Result::Unavailable:
            printError(CommandLine::tr("%1; going on without the guard against a second Pipewick.").arg(lockError));
            break;
        }
        // Pipewick is the only writer of these settings now: a lock file
        // left by one killed during a save would only make the first save
        // wait for it to turn stale.
        QString staleLockError;
        if (!SettingsStore::removeStaleLockFile(&staleLockError))
            printError(staleLockError);
        // Bound now, so that a launch from here on queues up and is answered
        // once the event loop runs.
        if (!instance.bindSocket()) {
            if (const std::optional<int> handedOver = handOver(invocation))
                return *handedOver;
            printError(
                CommandLine::tr("another Pipewick holds %1 but does not answer.").arg(SingleInstance::socketPath()));
            return 1;
        }
    }

    QApplication app(argc, argv);
    setApplicationIdentity();
    Translations::installForUser();
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("pipewick"));
    // The window icon is not set here: the window presenter sets it before it
    // makes the first window (see WindowPresenter::makeWindow).

    QuitSignals quitSignals;
    if (!instance.listen()) {
        printError(CommandLine::tr("could not listen on %1.").arg(SingleInstance::socketPath()));
        return 1;
    }

    AppShell shell;
    // Queued: the acknowledgement to the other launch goes out before a quit
    // request can end the event loop.
    QObject::connect(
        &instance, &SingleInstance::requestReceived, &shell, &AppShell::handleRequest, Qt::QueuedConnection);
    InstanceQueries& queries = shell.queries();
    QObject::connect(
        &instance, &SingleInstance::queryReceived, &queries, &InstanceQueries::handle, Qt::QueuedConnection);
    QObject::connect(
        &instance, &SingleInstance::queryAbandoned, &queries, &InstanceQueries::abandon, Qt::QueuedConnection);
    QObject::connect(&queries, &InstanceQueries::answered, &instance, &SingleInstance::answerQuery);
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &shell, &AppShell::requestQuit);
    QObject::connect(&shell, &AppShell::quitFinished, &app, [] { QCoreApplication::exit(0); });
#ifdef PIPEWICK_BENCH_PROBE
    BenchProbe::install(&shell);
#endif

    shell.applyTaskBarPreference();
    QTimer::singleShot(0, &shell, [&shell, invocation] {
        shell.launch();
        // Started by "pipewick --logs" (the desktop entry's "Log…"): what it asked for.
        if (invocation.request == QLatin1String("logs"))
            shell.handleRequest(invocation.request, invocation.activationToken);
    });
    return app.exec();
}
