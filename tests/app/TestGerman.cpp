// Pipewick in German (this test runs with LANGUAGE=de): the tray menu, the
// state labels, the Settings window, a notification and the command line,
// read through the same interfaces as the English tests.

#include "FakeCloudflared.h"
#include "FakeNotificationServer.h"
#include "ManagerFixture.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/WindowPresenter.h"
#include "model/TunnelState.h"
#include "platform/DesktopNotifications.h"
#include "platform/Translations.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelAlerts.h"
#include "supervision/TunnelManager.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"
#include "ui/GeneralSettingsView.h"
#include "ui/SettingsView.h"
#include "ui/TunnelsSettingsView.h"

#include <QAction>
#include <QCheckBox>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTranslator>
#include <QtTest>
#include <memory>

// Installs the German translation once, then compares the texts that the tray, the state labels,
// the Settings window and the alerts produce with German literals, all inside the test process;
// the last test runs the real binary for its --help. Each test works on a fresh TunnelManager,
// made by init() and torn down by cleanup(), and usually adds tunnels whose fake cloudflared
// follows a script chosen by token. Texts that depend on a running child are polled, since they
// change only as its output is read. The metatype declaration lets TunnelState be a column of the
// stateLabels() data table.
Q_DECLARE_METATYPE(TunnelState)

using namespace Qt::StringLiterals;

namespace {

// The texts of the menu's items, separators left out.
QStringList itemTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts.append(action->text());
    }
    return texts;
}

// Connects first and fails afterwards, so that the alert is about a tunnel that went down and not
// about one that never connected. The _s on the last piece applies to the whole joined literal.
const QString failsAfterConnecting = u"print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0\n"
                                     "sleep 50\n"
                                     "print 2026-03-02T10:05:00Z ERR Serve tunnel error error=\"no route\"\n"
                                     "exit 1\n"_s;

} // namespace

// The presenters, tray controllers and alerts in the tests are locals built on m_manager. They are
// destroyed when the test function returns, before cleanup() resets the manager.
class TestGerman : public QObject
{
    Q_OBJECT

    std::unique_ptr<TunnelManager> m_manager;

    // Builds the token from the tunnel's new id, so a script registered for it applies to this
    // tunnel alone. Without a script the fake's default behaviour stands. The script is registered
    // before the tunnel is added, and so before a test can start it. The returned id is what
    // start() and state() take.
    QUuid addTunnel(const QString& name, const QString& hostname = QString(), const QString& script = QString())
    {
        TunnelConfig tunnel { QUuid::createUuid(), name, hostname, false };
        const QString token = u"eyJ"_s + TunnelConfig::idText(tunnel.id);
        if (!script.isEmpty())
            FakeCloudflared::useScriptForToken(token, script);
        expectWritten(WaitForSave::add(*m_manager, tunnel, token));
        return tunnel.id;
    }

private Q_SLOTS:
    // Qt Test runs no further test function when this one fails, so a missing .qm or a wrong
    // LANGUAGE shows up here once instead of as a mismatch in every text below.
    void initTestCase()
    {
        // LANGUAGE=de, as Qt reads it, and the .qm the build made.
        QCOMPARE(Translations::install(QLocale().uiLanguages(), { QStringLiteral(PIPEWICK_QM_DIR) }), u"de"_s);
    }

    void init() { m_manager = ManagerFixture::make(); }

    void cleanup()
    {
        // Needs the manager still alive, so it comes before the reset.
        QVERIFY(ManagerFixture::tearDown(*m_manager));
        m_manager.reset();
    }

    void trayMenuFixedItems()
    {
        WindowPresenter windows(*m_manager);
        TrayAvailability tray;
        // Declared after the presenter and the tray it refers to, so that it is destroyed before
        // them.
        TrayController controller(*m_manager, tray, &windows);
        QMenu* menu = controller.menu();
        // popup() returns at once, where exec() would block the test until the menu closed. It
        // also emits aboutToShow, as a real opening does.
        menu->popup(QPoint(40, 40));
        // Compares the full list, so with no tunnels the items to start or stop all of them must
        // be absent, not just untranslated.
        QCOMPARE(itemTexts(menu),
            (QStringList { u"Pipewick"_s, u"Keine Tunnel eingerichtet"_s, u"Tunnel hinzufügen …"_s, u"Protokoll …"_s,
                u"Einstellungen …"_s, u"Pipewick beenden"_s }));
        menu->hide();
        QCOMPARE(controller.toolTipText(), u"Pipewick: keine aktiven Tunnel"_s);

        addTunnel(u"Orchardly Staging"_s);
        addTunnel(u"Orchardly Prod"_s, u"orchardly.example.com"_s);
        menu->popup(QPoint(40, 40));
        // Read while the menu is open, and kept in a copy for the checks after it is hidden.
        const QStringList texts = itemTexts(menu);
        menu->hide();
        QCOMPARE(texts.first(), u"Pipewick · 0/2 verbunden"_s);
        for (const QString& fixed :
            { u"Alle starten"_s, u"Alle stoppen"_s, u"Protokoll …"_s, u"Einstellungen …"_s, u"Pipewick beenden"_s })
            QVERIFY2(texts.contains(fixed), qPrintable(texts.join(u" | "_s)));
        // filter() matches part of a text, so exactly one item may carry the start hint. That is
        // the tunnel without a hostname; the one with a hostname shows that instead, as the next
        // check expects.
        QVERIFY2(texts.filter(u"Gestoppt · zum Starten klicken"_s).size() == 1, qPrintable(texts.join(u" | "_s)));
        QVERIFY2(texts.filter(u"Gestoppt · orchardly.example.com"_s).size() == 1, qPrintable(texts.join(u" | "_s)));
    }

    void trayToolTipCountsInGerman()
    {
        WindowPresenter windows(*m_manager);
        TrayAvailability tray;
        TrayController controller(*m_manager, tray, &windows);
        const QUuid id = addTunnel(u"Orchardly Staging"_s);
        m_manager->start(id);
        // Waits for the child's output to be read, since start() returns before the tunnel is
        // connected.
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Connected);
        // One of one: the singular, which the English text has not.
        QTRY_COMPARE(controller.toolTipText(), u"Pipewick: 1 von 1 Tunnel verbunden"_s);
        addTunnel(u"Orchardly Prod"_s);
        // The word form follows the total and not the connected count: that stays 1 in both texts,
        // yet "1 von 1 Tunnel" becomes "1 von 2 Tunneln" once a second, stopped tunnel is added.
        QTRY_COMPARE(controller.toolTipText(), u"Pipewick: 1 von 2 Tunneln verbunden"_s);
    }

    void stateLabels_data()
    {
        QTest::addColumn<TunnelState>("state");
        QTest::addColumn<QString>("label");
        QTest::newRow("stopped") << TunnelState::stopped() << u"Gestoppt"_s;
        QTest::newRow("starting") << TunnelState::starting() << u"Verbindung wird aufgebaut …"_s;
        // The count picks the plural form: 1 gives "Verbindung", while 2 and 4 give
        // "Verbindungen".
        QTest::newRow("one connection") << TunnelState::connected(1) << u"Verbunden (1 Verbindung)"_s;
        QTest::newRow("two connections") << TunnelState::connected(2) << u"Verbunden (2 Verbindungen)"_s;
        QTest::newRow("four connections") << TunnelState::connected(4) << u"Verbunden (4 Verbindungen)"_s;
        QTest::newRow("reconnecting") << TunnelState::reconnecting() << u"Verbindung wird wiederhergestellt …"_s;
        QTest::newRow("stopping") << TunnelState::stopping() << u"Wird gestoppt …"_s;
        // cloudflared's words stay as they came.
        QTest::newRow("failed") << TunnelState::failed(u"no route to origin"_s) << u"Fehler: no route to origin"_s;
    }

    void stateLabels()
    {
        QFETCH(TunnelState, state);
        QFETCH(QString, label);
        QCOMPARE(state.label(), label);
    }

    void pipewicksOwnFailuresAreGerman()
    {
        TunnelConfig noToken { QUuid::createUuid(), u"Ohne Token"_s, QString(), false };
        // An empty token makes the start fail with a message of Pipewick's own, which is
        // translated, unlike the reasons that cloudflared prints.
        expectWritten(WaitForSave::add(*m_manager, noToken, QString()));
        m_manager->start(noToken.id);
        QTRY_COMPARE(m_manager->state(noToken.id).label(), u"Fehler: Token fehlt: in den Einstellungen eintragen"_s);
    }

    void settingsWindowLabels()
    {
        WindowPresenter windows(*m_manager);
        windows.showSettings();
        QMainWindow* window = windows.settingsWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), u"Pipewick-Einstellungen"_s);
        // Gives null if the central widget is of another type, so the check below stops the test
        // before the pointer is used.
        auto* settings = qobject_cast<SettingsView*>(window->centralWidget());
        QVERIFY(settings);
        QCOMPARE(settings->tabs()->tabText(0), u"Tunnel"_s);
        QCOMPARE(settings->tabs()->tabText(1), u"Allgemein"_s);
        const QWidget* general = settings->generalView();
        // Found by object name, which does not change with the language, so that the visible text
        // can be compared.
        QCOMPARE(
            general->findChild<QCheckBox*>(u"showInTaskBar"_s)->text(), u"In der Taskleiste und bei Alt+Tab zeigen"_s);
        QCOMPARE(general->findChild<QCheckBox*>(u"launchAtLogin"_s)->text(), u"Pipewick bei der Anmeldung starten"_s);
        QCOMPARE(general->findChild<QCheckBox*>(u"notifications"_s)->text(),
            u"Benachrichtigen, wenn ein Tunnel ausfällt oder seine Verbindung verliert"_s);
        // The buttons are looked up by text instead, so the texts are collected first; a failure
        // then lists what was really there.
        QStringList buttons;
        for (const QPushButton* button : general->findChildren<QPushButton*>())
            buttons.append(button->text());
        QVERIFY2(
            buttons.contains(u"Durchsuchen …"_s) && buttons.contains(u"Erkennen"_s), qPrintable(buttons.join(u", "_s)));
        // With no tunnel yet the Tunnel tab shows the new-tunnel form.
        QStringList tunnelButtons;
        for (const QPushButton* button : settings->tunnelsView()->findChildren<QPushButton*>())
            tunnelButtons.append(button->text());
        QVERIFY2(tunnelButtons.contains(u"Hinzufügen"_s), qPrintable(tunnelButtons.join(u", "_s)));
    }

    void notificationOfAFailure()
    {
        // Switched on before the alerts are made, so that the test does not depend on the default
        // of this preference.
        expectWritten(m_manager->preferences().setNotificationsEnabled(true));
        FakeNotificationServer server;
        QVERIFY(server.start());
        // Declared before the alerts, whose handler holds a reference to it, so that it outlives
        // them.
        DesktopNotifications notifications;
        // Keeps the default connect wait, because this tunnel does connect; its alert comes from
        // the later exit.
        const std::unique_ptr<TunnelAlerts> alerts = m_manager->makeAlerts(400, TunnelAlerts::defaultConnectWaitMs);
        // Stands in for the link between alerts and desktop notifications, passing on the summary
        // and body unchanged. What the fake server receives is therefore the text that
        // TunnelAlerts made.
        connect(alerts.get(), &TunnelAlerts::alertRaised, this, [&notifications](const TunnelAlerts::Alert& alert) {
            notifications.notifyAbout({ alert.tunnels.first().toString() }, alert.summary, alert.body);
        });
        const QUuid id = addTunnel(u"Orchardly Staging"_s, QString(), failsAfterConnecting);
        m_manager->start(id);
        // Waits for exactly one call, so a second notification for the same failure that arrived
        // by then would not match.
        QTRY_COMPARE(server.calls().size(), 1);
        QCOMPARE(server.calls().first().summary, u"Tunnel ausgefallen: Orchardly Staging"_s);
        // cloudflared's reason as it came, then when Pipewick tries again.
        const QString body = server.calls().first().body;
        // Takes any number of seconds, since the test is about the wording and not the delay. The
        // reason "no route" is the error value from the script's ERR line.
        QVERIFY2(QRegularExpression(u"^no route\nNeustart in \\d+ s\\.$"_s).match(body).hasMatch(), qPrintable(body));
        // The action's label, which servers show as a button.
        QVERIFY2(server.calls().first().actions.contains(u"Protokoll anzeigen"_s),
            qPrintable(server.calls().first().actions.join(u", "_s)));
    }

    void notConnectedAfterAMinute()
    {
        // Shortens the connect wait to 200 ms, so that the test need not last a minute. The text
        // still says "1 Minute", so its wording is not computed from this value.
        const std::unique_ptr<TunnelAlerts> alerts = m_manager->makeAlerts(400, 200);
        QList<TunnelAlerts::Alert> raised;
        connect(alerts.get(), &TunnelAlerts::alertRaised, this,
            [&raised](const TunnelAlerts::Alert& alert) { raised.append(alert); });
        // Prints an error but registers no connection and then waits, so the alert comes from the
        // connect wait running out and not from an exit. The quoted error value, "timeout", ends
        // up in the body.
        const QUuid id = addTunnel(u"Orchardly Edge"_s, QString(),
            u"print 2026-03-02T09:14:08Z ERR Failed to dial a quic connection error=\"timeout\"\nwait\n"_s);
        m_manager->start(id);
        QTRY_COMPARE(raised.size(), 1);
        QCOMPARE(raised.first().summary, u"Tunnel nicht verbunden: Orchardly Edge"_s);
        QCOMPARE(raised.first().body, u"Nach 1 Minute nicht verbunden: timeout"_s);
    }

    void commandLineHelp()
    {
        // The real binary finds the build tree's translations beside its bin/,
        // and Qt's own for its part of --help.
        QProcess help;
        // Sets the language for the child explicitly, and the offscreen platform so that --help
        // needs no display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LANGUAGE"_s, u"de"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        help.setProcessEnvironment(environment);
        help.start(QStringLiteral(PIPEWICK_BINARY), { u"--help"_s });
        QVERIFY(help.waitForFinished(20000));
        const QString out = QString::fromUtf8(help.readAllStandardOutput());
        // The three checks cover different sources: the description of an option, the description
        // of the program, and the help option's text, which Qt supplies from its own translation.
        QVERIFY2(out.contains(u"Stoppt alle laufenden Tunnel."_s), qPrintable(out));
        QVERIFY2(out.contains(u"Startet und überwacht cloudflared-Tunnel"_s), qPrintable(out));
        QVERIFY2(out.contains(u"Zeigt Hilfe zu den Kommandozeilenoptionen an."_s), qPrintable(out));
    }
};

PIPEWICK_TEST_MAIN_GUI(TestGerman)
#include "TestGerman.moc"
