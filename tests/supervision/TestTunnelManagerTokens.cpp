// What the manager does with the token store it is given: the token of each
// tunnel goes there and comes from there, and nowhere else.
#include "FakeCloudflared.h"
#include "FakeTokenStore.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "supervision/ChildLedger.h"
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
        m_manager->add(tunnel, token);
        return tunnel.id;
    }

private Q_SLOTS:
    void init()
    {
        QFile::remove(SettingsFile::path());
        FakeCloudflared::useDefaultScript();
        auto tokens = std::make_unique<FakeTokenStore>();
        m_tokens = tokens.get();
        m_manager = std::make_unique<TunnelManager>(std::move(tokens));
        m_manager->setCloudflaredPath(FakeCloudflared::path());
    }

    void cleanup()
    {
        for (TunnelRunner* runner : m_manager->runners())
            runner->forceKill();
        QTRY_COMPARE(m_manager->runningCount(), 0);
        m_manager.reset();
    }

    void addUpdateAndRemoveGoToTheStore()
    {
        const QUuid id = addTunnel(u"first-token"_s);
        QCOMPARE(m_tokens->tokens.value(id), u"first-token"_s);
        // Kept out of the settings file.
        QFile settings(SettingsFile::path());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("first-token"));

        TunnelConfig edited = m_manager->tunnels().constFirst();
        edited.name = u"renamed"_s;
        m_manager->update(edited, std::nullopt);
        QCOMPARE(m_tokens->tokens.value(id), u"first-token"_s);
        m_manager->update(edited, u"second-token"_s);
        QCOMPARE(m_tokens->tokens.value(id), u"second-token"_s);

        m_manager->remove(id);
        QVERIFY(!m_tokens->tokens.contains(id));
    }

    void startHandsTheStoredTokenToTheChild()
    {
        const QUuid id = addTunnel(u"stored-token"_s);
        m_manager->start(id);
        QCOMPARE(m_tokens->reads, 1);
        QTRY_COMPARE(m_manager->state(id), TunnelState::connected(1));
        QCOMPARE(m_manager->ledger().pids().size(), 1);
        const auto record = FakeCloudflared::waitForRecord(m_manager->ledger().pids().constFirst());
        QVERIFY(record);
        QCOMPARE(record->environment.value(u"TUNNEL_TOKEN"_s), u"stored-token"_s);
        const TunnelRunner* runner = m_manager->runner(id);
        QVERIFY(runner);
        // The child got it in its environment; the log never shows it.
        QVERIFY(!runner->log().lines().join(u'\n').contains(u"stored-token"_s));
    }

    void aStoreThatFailsReadsAsAMissingToken()
    {
        const QUuid id = addTunnel(u"unreadable"_s);
        m_tokens->failing = true;
        m_manager->start(id);
        QCOMPARE(m_manager->state(id), TunnelState::failed(u"Missing token: set it in Settings"_s));
        QCOMPARE(m_manager->runningCount(), 0);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelManagerTokens)
#include "TestTunnelManagerTokens.moc"
