// A forward whose cloudflared asks for a browser login: the page comes as a
// desktop notification, and only the user's click on it opens the page.
#include "FakeCloudflared.h"
#include "FakeNotificationServer.h"
#include "FakeTokenStore.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/LoginNotices.h"
#include "platform/DesktopNotifications.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QDesktopServices>
#include <QFile>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

// Stands in for the browser: what QDesktopServices would have opened.
class OpenedPages : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> pages;

public Q_SLOTS:
    // setUrlHandler finds this by the name "open" through the meta-object, so it has to stay a
    // slot that takes one QUrl.
    void open(const QUrl& page) { pages.append(page); }
};

class TestLoginNotices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loginPageOpensOnlyFromItsNotification()
    {
        // Before any TunnelManager exists, so that this run starts without settings left by an
        // earlier one.
        QFile::remove(SettingsFile::path());
        OpenedPages browser;
        // The handler holds for the whole process and for https only; it is taken out again at the
        // end of the test.
        QDesktopServices::setUrlHandler(u"https"_s, &browser, "open");
        FakeNotificationServer server;
        QVERIFY(server.start());

        // The page stands alone on its line, after the sentence that announces it. The script ends
        // with wait instead of an exit, so the forward is still up when the click comes.
        const auto loginScript = [](const QString& page) {
            return u"print 2026-12-18T23:23:06Z INF Start Websocket listener host=127.0.0.1:2222\n"
                   "print Please open the following URL and log in with your Cloudflare account:\n"
                   "print "_s
                + page + u"\nprint Leave cloudflared running to download the token automatically.\nwait\n"_s;
        };
        const QString page = u"https://team.cloudflareaccess.com/cdn-cgi/access/cli?aud=abc&token=def"_s;
        FakeCloudflared::useScript(loginScript(page));
        TunnelManager manager(std::make_unique<FakeTokenStore>());
        expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
        DesktopNotifications notifications;
        LoginNotices notices(manager, notifications);
        TunnelConfig tunnel { QUuid::createUuid(), u"Build box"_s, u"ssh.example.test"_s, false };
        tunnel.kind = u"forward"_s;
        expectWritten(WaitForSave::add(manager, tunnel, std::nullopt));

        manager.start(tunnel.id);
        QTRY_COMPARE(server.calls().size(), 1);
        const FakeNotificationServer::Call shown = server.calls().first();
        QCOMPARE(shown.summary, u"Log in for Build box"_s);
        QCOMPARE(shown.body, u"The forward to ssh.example.test waits for a login at team.cloudflareaccess.com."_s);
        QCOMPARE(shown.actions, QStringList({ u"default"_s, u"Open Login Page"_s }));
        QVERIFY(browser.pages.isEmpty());

        // Sent ahead of the real click: had it opened anything, the list compared below would hold
        // more than the one page.
        server.invokeAction(shown.id + 1000, u"default"_s); // someone else's
        server.invokeAction(shown.id, u"default"_s);
        QTRY_COMPARE(browser.pages, QList<QUrl>({ QUrl(page) }));

        // The next child's page replaces the notice, and its click opens that page.
        manager.stop(tunnel.id);
        // Wait for the old child to be gone before the next start, so the second notification can
        // only come from the new script.
        QTRY_COMPARE(manager.state(tunnel.id), TunnelState::stopped());
        const QString next = u"https://team.cloudflareaccess.com/cdn-cgi/access/cli?aud=abc&token=ghi"_s;
        FakeCloudflared::useScript(loginScript(next));
        manager.start(tunnel.id);
        QTRY_COMPARE(server.calls().size(), 2);
        // The id of the first notification, so the desktop swaps the old notice for the new one
        // instead of showing two.
        QCOMPARE(server.calls().last().replacesId, shown.id);
        server.invokeAction(server.calls().last().id, u"default"_s);
        QTRY_COMPARE(browser.pages.size(), 2);
        // The two pages differ only in the token, def and ghi, so a notice that kept the first
        // page would fail here.
        QCOMPARE(browser.pages.last(), QUrl(next));

        manager.stop(tunnel.id);
        QTRY_COMPARE(manager.state(tunnel.id), TunnelState::stopped());
        // The handler is process-wide state and browser a local, so it is unregistered while
        // browser still exists.
        QDesktopServices::unsetUrlHandler(u"https"_s);
        FakeCloudflared::useDefaultScript();
    }
};

PIPEWICK_TEST_MAIN_GUI(TestLoginNotices)
#include "TestLoginNotices.moc"
