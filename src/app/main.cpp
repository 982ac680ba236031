#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Pipewick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIPEWICK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs and watches cloudflared tunnels from the system tray."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    return 0;
}
