#include "app/AppDelegate.h"
#include "app/BenchProbe.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace {

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Pipewick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIPEWICK_VERSION));
}

void printError(const QString& message)
{
    std::fprintf(stderr, "pipewick: %s\n", message.toLocal8Bit().constData());
}

struct Invocation
{
    QString request; // "reopen", "stop-all", "logs" or "quit"
    QString activationToken;
};

// Exits for --help and --version; nothing when the command line is wrong
// (after saying why).
std::optional<Invocation> parseCommandLine(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs and watches cloudflared tunnels from the system tray.\n"
                                                    "With no option, starts Pipewick or shows its Settings window."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption stopAll(QStringLiteral("stop-all"), QStringLiteral("Stop every running tunnel."));
    const QCommandLineOption logs(QStringLiteral("logs"), QStringLiteral("Show the Tunnel Logs window."));
    const QCommandLineOption quit(QStringLiteral("quit"), QStringLiteral("Stop the tunnels and quit Pipewick."));
    parser.addOptions({ stopAll, logs, quit });
    // Qt's own window-system options, read by QApplication later on.
    for (const char* name : { "platform", "platformtheme", "display", "style", "stylesheet", "qwindowgeometry",
             "qwindowtitle", "qwindowicon", "session" }) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    parser.process(app);

    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("unexpected argument \u201c%1\u201d (see --help).")
                       .arg(parser.positionalArguments().first()));
        return std::nullopt;
    }
    QStringList actions;
    for (const auto* option : { &stopAll, &logs, &quit }) {
        if (parser.isSet(*option))
            actions << option->names().first();
    }
    if (actions.size() > 1) {
        printError(QStringLiteral("choose one of --%1 (see --help).").arg(actions.join(QStringLiteral(", --"))));
        return std::nullopt;
    }

    Invocation invocation;
    invocation.request = actions.isEmpty() ? QStringLiteral("reopen") : actions.first();
    invocation.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (invocation.activationToken.isEmpty())
        invocation.activationToken = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return invocation;
}

QString notRunningMessage(const QString& request)
{
    if (request == QLatin1String("stop-all"))
        return QStringLiteral("Pipewick is not running, so it has no tunnels to stop.");
    if (request == QLatin1String("logs"))
        return QStringLiteral("Pipewick is not running; start it to see the tunnel logs.");
    return QStringLiteral("Pipewick is not running.");
}

} // namespace

int main(int argc, char* argv[])
{
    setApplicationIdentity();
    Invocation invocation;
    {
        // Just enough of Qt to read the command line and reach a running
        // Pipewick: a second launch connects to no display, loads no settings
        // and never touches the child ledger.
        QCoreApplication probe(argc, argv);
        const std::optional<Invocation> parsed = parseCommandLine(probe);
        if (!parsed)
            return 1; // as QCommandLineParser does for an unknown option
        invocation = *parsed;
        if (SingleInstance::sendToRunning(invocation.request, invocation.activationToken))
            return 0;
        if (invocation.request != QLatin1String("reopen")) {
            printError(notRunningMessage(invocation.request));
            return 1;
        }
    }

    QApplication app(argc, argv);
    setApplicationIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("pipewick"));
    // The window icon is not set here: the window presenter sets it before it
    // makes the first window (see WindowPresenter::makeWindow).

    QuitSignals quitSignals;
    SingleInstance instance;
    if (!instance.listen()) {
        // Another launch became the running Pipewick since we asked.
        if (SingleInstance::sendToRunning(invocation.request, invocation.activationToken))
            return 0;
        printError(QStringLiteral("another Pipewick holds %1 but does not answer.").arg(SingleInstance::socketPath()));
        return 1;
    }

    AppDelegate delegate;
    // Queued: the acknowledgement to the other launch goes out before a quit
    // request can end the event loop.
    QObject::connect(
        &instance, &SingleInstance::requestReceived, &delegate, &AppDelegate::handleRequest, Qt::QueuedConnection);
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate, &AppDelegate::requestQuit);
    QObject::connect(&delegate, &AppDelegate::readyToTerminate, &app, [] { QCoreApplication::exit(0); });
    // Off unless PIPEWICK_BENCH_TIMER_LOG is set (bench/ reads what it writes).
    BenchProbe::install(&delegate);

    delegate.applyTaskBarPreference();
    QTimer::singleShot(0, &delegate, &AppDelegate::launch);
    return app.exec();
}
