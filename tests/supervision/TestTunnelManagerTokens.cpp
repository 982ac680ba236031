// What the manager does with the token store it is given: the token of each
// tunnel goes there and comes from there, and nowhere else; a start uses the
// token read for it, never an older answer.
#include "FakeCloudflared.h"
#include "FakeTokenStore.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QFile>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

class TestTunnelManagerTokens : public QObject
{
    Q_OBJECT

private:
    FakeTokenStore* m_tokens = nullptr; // owned by the manager
    std::unique_ptr<TunnelManager> m_manager;

    QUuid addTunnel(const QString& token)
    {
        const TunnelConfig tunnel { QUuid::createUuid(), u"web"_s, QString(), false };
        const std::optional<QString> error = WaitForSave::add(*m_manager, tunnel, token);
        return error ? QUuid() : tunnel.id;
    }

    // The token the child of this run was given.
    QString childToken()
    {
        if (m_manager->ledger().pids().size() != 1)
            return u"not one child"_s;
        const auto record = FakeCloudflared::waitForRecord(m_manager->ledger().pids().constFirst());
        return record ? record->environment.value(u"TUNNEL_TOKEN"_s) : u"no record"_s;
    }

private Q_SLOTS:
    void init()
    {
        QFile::remove(SettingsFile::path());
        FakeCloudflared::useDefaultScript();
        auto tokens = std::make_unique<FakeTokenStore>();
        m_tokens = tokens.get();
        m_manager = std::make_unique<TunnelManager>(std::move(tokens));
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
    }

    void cleanup()
    {
        m_tokens->holdReads(false);
        for (TunnelRunner* runner : m_manager->runners())
            runner->forceKill();
        QTRY_COMPARE(m_manager->runningCount(), 0);
        m_manager.reset();
    }

    void addUpdateAndRemoveGoToTheStore()
    {
        const QUuid id = addTunnel(u"first-token"_s);
        QCOMPARE(m_tokens->token(id), u"first-token"_s);
        // Kept out of the settings file.
        QFile settings(SettingsFile::path());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("first-token"));

        TunnelConfig edited = m_manager->tunnels().constFirst();
        edited.name = u"renamed"_s;
        QCOMPARE(WaitForSave::update(*m_manager, edited, std::nullopt), std::nullopt);
        QCOMPARE(m_tokens->token(id), u"first-token"_s);
        QCOMPARE(WaitForSave::update(*m_manager, edited, u"second-token"_s), std::nullopt);
        QCOMPARE(m_tokens->token(id), u"second-token"_s);

        expectWritten(m_manager->remove(id));
        QTRY_COMPARE(m_tokens->token(id), std::nullopt);
    }

    void startHandsTheStoredTokenToTheChild()
    {
        const QUuid id = addTunnel(u"stored-token"_s);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id), TunnelState::connected(1));
        QCOMPARE(m_tokens->reads(), 1);
        QCOMPARE(childToken(), u"stored-token"_s);
        const TunnelRunner* runner = m_manager->runner(id);
        QVERIFY(runner);
        // The child got it in its environment; the log never shows it.
        QVERIFY(!runner->log().lines().join(u'\n').contains(u"stored-token"_s));
    }

    void aLockedStoreFailsTheStartWithoutAChild()
    {
        const QUuid id = addTunnel(u"unreadable"_s);
        m_tokens->setFailing(true);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
        QVERIFY2(
            m_manager->state(id).message().contains(u"Keyring locked"_s), qPrintable(m_manager->state(id).message()));
        QCOMPARE(m_manager->runningCount(), 0);
        QVERIFY(m_manager->ledger().pids().isEmpty());
    }

    // Start, stop, save a new token and start again while the first read is
    // still on its way: the first answer carries the old token and is for
    // nobody; the second start reads after the save.
    void aStartAfterANewTokenNeverGetsTheOldOne()
    {
        const QUuid id = addTunnel(u"old-token"_s);
        m_tokens->holdReads(true);
        m_manager->start(id);
        QTRY_COMPARE(m_tokens->reads(), 1); // under way, held in the keyring
        m_manager->stop(id);
        QCOMPARE(m_manager->state(id), TunnelState::stopped());

        bool saved = false;
        m_manager->update(m_manager->tunnels().constFirst(), u"new-token"_s,
            [&saved](const std::optional<QString>& error) { saved = !error; });
        m_manager->start(id);
        QCOMPARE(m_manager->state(id).kind(), TunnelState::Kind::Starting);

        m_tokens->holdReads(false);
        QTRY_COMPARE(m_manager->state(id), TunnelState::connected(1));
        QVERIFY(saved);
        QCOMPARE(m_tokens->reads(), 2);
        QCOMPARE(childToken(), u"new-token"_s);
    }

    // A start withdrawn while its read waits behind another call of the same
    // tunnel never reads at all.
    void aStopWithdrawsAQueuedRead()
    {
        const QUuid id = addTunnel(u"token"_s);
        m_tokens->holdReads(true);
        m_manager->start(id);
        QTRY_COMPARE(m_tokens->reads(), 1);
        m_manager->stop(id);
        m_manager->start(id); // queued behind the held read
        m_manager->stop(id);
        m_tokens->holdReads(false);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id), TunnelState::connected(1));
        QCOMPARE(m_tokens->reads(), 2);
    }

    void destroyedWhileReadsAreUnderWay()
    {
        QList<QUuid> ids;
        for (int i = 0; i < 12; ++i)
            ids.append(addTunnel(QStringLiteral("token-%1").arg(i)));
        m_tokens->holdReads(true);
        m_manager->startAll();
        QTRY_VERIFY(m_tokens->reads() >= 8); // as many as run side by side
        for (const QUuid& id : std::as_const(ids))
            QCOMPARE(m_manager->state(id).kind(), TunnelState::Kind::Starting);
        // The reads are abandoned, nothing is launched, nothing waits for a
        // keyring that would never let go.
        m_manager.reset();
        init();
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelManagerTokens)
#include "TestTunnelManagerTokens.moc"
