// pipewick-screenshots OUTPUT_DIR [--fake-cloudflared PATH] [--language LANG]
//
// Builds the Settings and Logs windows over a real manager whose settings live
// in a throw-away folder, puts them in their main states (tunnels backed by the
// fake cloudflared where a state is needed) and writes one PNG per state.
// Meant to run inside tests/support/run-session --display, whose keyring takes
// the throw-away tokens. With --language ("de") the windows and the tray menu
// speak that language, from the build tree's translations, and the file names
// end in "-LANG".

#include "model/Token.h"
#include "platform/Translations.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"
#include "ui/EmptySelectionView.h"
#include "ui/GeneralSettingsView.h"
#include "ui/LogView.h"
#include "ui/SettingsView.h"
#include "ui/TunnelEditor.h"
#include "ui/TunnelsSettingsView.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString logToken = Token::prefix() + u"bG9nLXNjcmVlbnNob3Q"_s;

const char logScript[] = R"(print 2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d
print 2026-03-02T09:14:07Z INF Version 2026.2.0
print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic
print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=1 connection=5d2e8f10-7b3c-4e21-8c6d-1f0a9b3e5d2c event=0 ip=198.41.200.13 location=ams01 protocol=quic
print 2026-03-02T10:02:51Z ERR Serve tunnel error error="timeout: no recent network activity" connIndex=1 event=0 ip=198.41.200.13
print 2026-03-02T10:02:51Z WRN Connection terminated error="timeout: no recent network activity" connIndex=1
print 2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=1 event=0 ip=198.41.200.13
print 2026-03-02T10:02:55Z INF Registered tunnel connection connIndex=1 connection=9a77e5d2-c1f0-4a9b-8e5c-1a2f4d4c1b0b event=0 ip=198.41.200.33 location=ams02 protocol=quic
wait
)";

const char quickScript[] = R"(print 2026-03-02T09:20:11Z INF Requesting new quick Tunnel on trycloudflare.com...
print 2026-03-02T09:20:11Z INF +--------------------------------------------------------------------------------------------+
print 2026-03-02T09:20:11Z INF |  Your quick Tunnel has been created! Visit it at (it may take some time to be reachable):  |
print 2026-03-02T09:20:11Z INF |  https://amber-umbrella-ember-falcon.trycloudflare.com                                     |
print 2026-03-02T09:20:11Z INF +--------------------------------------------------------------------------------------------+
print 2026-03-02T09:20:13Z INF Registered tunnel connection connIndex=0 connection=3e5d2c1f-0a9b-4c1b-9a77-0b8e5c1a2f4d event=0 ip=198.41.192.7 location=fra08 protocol=quic
wait
)";

// Runs the event loop until `done` holds, re-checking whenever `sender` emits
// `signal`; gives up after `timeoutMs`.
template <typename Sender, typename Signal>
bool waitFor(Sender* sender, Signal signal, const std::function<bool()>& done, int timeoutMs = 8000)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Lets layouts, deferred deletions and queued view updates settle.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool save(QWidget* widget, const QDir& out, const QString& name)
{
    settle();
    const QString path = out.filePath(name);
    if (!widget->grab().save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

QUuid addTunnel(TunnelManager& manager, const QString& name, const QString& hostname, const QString& token)
{
    TunnelConfig tunnel;
    tunnel.id = QUuid::createUuid();
    tunnel.name = name;
    tunnel.hostname = hostname;
    manager.add(tunnel, token);
    // The keyring answers on a later turn; the list has the tunnel after it.
    waitFor(&manager, &TunnelManager::tunnelsChanged, [&] {
        const QList<TunnelConfig>& tunnels = manager.tunnels();
        return std::any_of(tunnels.cbegin(), tunnels.cend(), [&](const TunnelConfig& t) { return t.id == tunnel.id; });
    });
    return tunnel.id;
}

QString language;

// "settings" -> "settings.png", or "settings-de.png" for German.
QString shotName(const QString& base)
{
    return base + (language.isEmpty() ? QString() : u'-' + language) + u".png"_s;
}

QString fakeCloudflared(const QStringList& arguments)
{
    const qsizetype flag = arguments.indexOf(u"--fake-cloudflared"_s);
    if (flag >= 0 && flag + 1 < arguments.size())
        return arguments[flag + 1];
    if (qEnvironmentVariableIsSet("PIPEWICK_FAKE_CLOUDFLARED"))
        return qEnvironmentVariable("PIPEWICK_FAKE_CLOUDFLARED");
#ifdef PIPEWICK_FAKE_CLOUDFLARED
    return QStringLiteral(PIPEWICK_FAKE_CLOUDFLARED);
#else
    return QString();
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    // Settings, autostart entry and fake scripts in a folder of our own, set
    // before anything reads the environment.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QDir root(scratch.path());
    root.mkpath(u"config"_s);
    root.mkpath(u"scripts"_s);
    qputenv("XDG_CONFIG_HOME", root.filePath(u"config"_s).toUtf8());
    qputenv("FAKE_CLOUDFLARED_SCRIPT_DIR", root.filePath(u"scripts"_s).toUtf8());

    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2 || arguments[1].startsWith(u"--"_s)) {
        std::fprintf(stderr, "usage: pipewick-screenshots OUTPUT_DIR [--fake-cloudflared PATH]\n");
        return 2;
    }
    const QDir out(arguments[1]);
    QDir().mkpath(out.absolutePath());
    const qsizetype languageFlag = arguments.indexOf(u"--language"_s);
    if (languageFlag >= 0 && languageFlag + 1 < arguments.size()) {
        language = arguments[languageFlag + 1];
        QStringList folders = Translations::folders();
#ifdef PIPEWICK_QM_DIR
        folders.prepend(QStringLiteral(PIPEWICK_QM_DIR));
#endif
        if (Translations::install({ language }, folders).isEmpty()) {
            std::fprintf(stderr, "no translation for %s\n", qPrintable(language));
            return 2;
        }
    }
    const QString fake = fakeCloudflared(arguments);
    if (fake.isEmpty() || !QFileInfo(fake).isExecutable()) {
        std::fprintf(stderr, "no fake cloudflared: pass --fake-cloudflared PATH or set PIPEWICK_FAKE_CLOUDFLARED\n");
        return 2;
    }
    {
        QString name = logToken;
        for (QChar& c : name) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'_' && c != u'-')
                c = u'_';
        }
        QFile script(root.filePath(u"scripts/"_s + name));
        if (!script.open(QIODevice::WriteOnly) || script.write(logScript) < 0)
            return 1;
    }

    TunnelManager manager;
    bool ok = true;
    // A shot of a path the settings could not keep would show the wrong window.
    const auto written = [&ok](const std::optional<QString>& failure) {
        if (failure)
            std::fprintf(stderr, "%s\n", qPrintable(*failure));
        ok &= !failure;
    };
    written(manager.preferences().setCloudflaredPath(fake));

    SettingsView settings(manager);
    settings.setWindowTitle(u"Settings"_s);
    settings.resize(760, 480);
    settings.show();
    TunnelsSettingsView* tunnels = settings.tunnelsView();

    // 1. An empty list lands in the new-tunnel editor.
    ok &= save(&settings, out, shotName(u"settings-empty-list"_s));

    // 2. The placeholder once the last tunnel is gone.
    addTunnel(manager, u"Scratch"_s, QString(), Token::prefix() + u"c2NyYXRjaA"_s);
    tunnels->setSelection(manager.tunnels().first().id);
    tunnels->deleteSelected();
    ok &= save(&settings, out, shotName(u"settings-no-tunnels"_s));

    // 3. A new tunnel being typed, with a token that does not look like one.
    const QUuid staging = addTunnel(manager, u"Orchardly Staging"_s, u"staging.example.com"_s, logToken);
    addTunnel(manager, u"Orchardly Production"_s, u"app.example.com"_s, Token::prefix() + u"cHJvZHVjdGlvbg"_s);
    addTunnel(manager, u"Home Assistant"_s, QString(), Token::prefix() + u"aG9tZQ"_s);
    tunnels->addTunnel();
    if (TunnelEditor* editor = tunnels->editor()) {
        editor->findChild<QLineEdit*>(u"name"_s)->setText(u"Build Cache"_s);
        editor->findChild<QLineEdit*>(u"hostname"_s)->setText(u"cache.example.com"_s);
        editor->findChild<QLineEdit*>(u"token"_s)->setText(u"not-a-token"_s);
    }
    ok &= save(&settings, out, shotName(u"settings-new-tunnel"_s));

    // 4. An existing tunnel, connected through the fake.
    manager.start(staging);
    const bool connected = waitFor(&manager, &TunnelManager::changed, [&] {
        return manager.state(staging).kind() == TunnelState::Kind::Connected
            && manager.state(staging).connections() == 2;
    });
    if (!connected)
        std::fprintf(stderr, "the staging tunnel did not connect: %s\n", qPrintable(manager.state(staging).label()));
    ok &= connected;
    tunnels->setSelection(staging);
    ok &= save(&settings, out, shotName(u"settings-connected-tunnel"_s));

    // The tray menu over the same tunnels.
    {
        TrayAvailability availability;
        TrayController tray(manager, availability);
        QMenu* menu = tray.menu();
        menu->popup(QPoint(20, 20));
        settle();
        ok &= save(menu, out, shotName(u"tray-menu-rendered"_s));
        menu->hide();
    }

    // The tray menu with a quick tunnel given its address (a quick tunnel
    // has no token: the fake runs the script the environment names).
    {
        QFile script(root.filePath(u"scripts/quick"_s));
        ok &= script.open(QIODevice::WriteOnly) && script.write(quickScript) > 0;
        script.close();
        qputenv("FAKE_CLOUDFLARED_SCRIPT", script.fileName().toUtf8());
        TunnelConfig quick;
        quick.id = QUuid::createUuid();
        quick.name = u"Photo Preview"_s;
        quick.kind = u"quick"_s;
        quick.url = u"8080"_s;
        manager.add(quick, QString());
        ok &= waitFor(&manager, &TunnelManager::tunnelsChanged, [&] { return manager.tunnels().size() == 4; });
        // At the top, where the menu shows it whatever fits.
        written(manager.moveTunnels({ 3 }, 0));
        manager.start(quick.id);
        ok &= waitFor(&manager, &TunnelManager::changed,
            [&] { return manager.state(quick.id).kind() == TunnelState::Kind::Connected; });
        TrayAvailability availability;
        TrayController tray(manager, availability);
        QMenu* menu = tray.menu();
        menu->popup(QPoint(20, 20));
        settle();
        ok &= save(menu, out, shotName(u"tray-menu-quick"_s));
        menu->hide();
        manager.stop(quick.id);
        waitFor(&manager, &TunnelManager::changed, [&] { return !manager.state(quick.id).isRunning(); });
        written(manager.remove(quick.id));
    }

    // 5. General, with cloudflared nowhere to be found: the path where
    // Cloudflare's own package puts it, before that package is installed.
    written(manager.preferences().setCloudflaredPath(u"/usr/bin/cloudflared"_s));
    settings.tabs()->setCurrentIndex(1);
    ok &= save(&settings, out, shotName(u"settings-general-missing"_s));
    written(manager.preferences().setCloudflaredPath(fake));
    settings.hide();

    // 6. The log of the connected tunnel, coloured.
    TunnelRunner* runner = manager.runner(staging);
    ok &= waitFor(runner, &TunnelRunner::logLinesChanged, [&] { return runner->log().lines().size() >= 9; });
    LogView logs(manager, staging);
    logs.setWindowTitle(u"Tunnel Logs"_s);
    logs.resize(820, 420);
    logs.show();
    ok &= save(&logs, out, shotName(u"logs-coloured"_s));
    logs.hide();

    manager.stopAll();
    waitFor(&manager, &TunnelManager::changed, [&] { return manager.runningCount() == 0; });
    while (!manager.tunnels().isEmpty())
        written(manager.remove(QUuid(manager.tunnels().first().id))); // takes the tokens out of the keyring too
    settle();
    return ok ? 0 : 1;
}
