// A StatusNotifierWatcher with no host behind it, on the session bus until it
// is killed: what KDE's kded module is under a panel that knows only XEmbed.
// "--says-host" makes it claim a host all the same (as Plasma 6's does);
// without it, it says it has none (as Plasma 5's does).
#include "FakeStatusNotifierWatcher.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    FakeStatusNotifierWatcher watcher;
    watcher.setHost(app.arguments().contains(QStringLiteral("--says-host"))
            ? FakeStatusNotifierWatcher::Host::NoneButSaysOne
            : FakeStatusNotifierWatcher::Host::NoneAndSaysSo);
    if (!watcher.setShown(true)) {
        std::fprintf(stderr, "fake_status_notifier_watcher: the watcher's name is taken\n");
        return 1;
    }
    return app.exec();
}
