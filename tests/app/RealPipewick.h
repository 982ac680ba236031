#pragma once

// Helpers for the tests that run the real pipewick binary as a user would:
// its settings file, its child ledger, the fake cloudflared's run records and
// a running instance that a failed check never leaves behind.

#include "FakeCloudflared.h"
#include "ProcessState.h"
#include "WaitForSave.h"
#include "Written.h"
#include "model/TunnelConfig.h"
#include "platform/SingleInstance.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <optional>
#include <sys/types.h>

namespace RealPipewick {

inline QString settingsPath()
{
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Pipewick/Pipewick.conf"));
}

inline QByteArray settingsBytes()
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeSettingsBytes(const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The ledger as the file holds it right now. Read from the text rather than
// through QSettings, whose per-process cache could hand back an older reading.
inline QList<qint32> ledger()
{
    for (const QByteArray& line : settingsBytes().split('\n')) {
        if (!line.startsWith("childPIDs="))
            continue;
        QList<qint32> pids;
        for (const QByteArray& item : line.mid(10).split(',')) {
            bool ok = false;
            const qint32 pid = item.trimmed().toInt(&ok);
            if (ok)
                pids.append(pid);
        }
        return pids;
    }
    return {};
}

inline QSet<qint32> asSet(const QList<qint32>& pids)
{
    return QSet<qint32>(pids.begin(), pids.end());
}

using ProcessState::isAlive;

// PIDs of every fake cloudflared started so far (their run records).
inline QList<qint32> recordedChildren()
{
    QList<qint32> pids;
    const QStringList names = QDir(FakeCloudflared::recordDir()).entryList({ QStringLiteral("*.record") });
    for (const QString& name : names)
        pids.append(name.section(u'.', 0, 0).toInt());
    return pids;
}

// Writes the tunnels (each with its token in the Secret Service) and the
// preferences the way Pipewick itself stores them.
inline QList<TunnelConfig> configure(
    const QStringList& tokens, bool startOnLaunch, const QString& cloudflaredPath = FakeCloudflared::path())
{
    TunnelManager store;
    expectWritten(store.preferences().setCloudflaredPath(cloudflaredPath));
    expectWritten(store.preferences().setShowInTaskBar(false));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        TunnelConfig tunnel;
        tunnel.id = QUuid::createUuid();
        tunnel.name = QStringLiteral("tunnel %1").arg(i + 1);
        tunnel.startOnLaunch = startOnLaunch;
        expectWritten(WaitForSave::add(store, tunnel, tokens[i]));
    }
    return store.tunnels();
}

// The environment the binary runs in: this test's HOME and XDG folders, the
// fake's script and record folders, and no window system unless asked.
inline QProcessEnvironment environment()
{
    FakeCloudflared::recordDir(); // sets up the fake's folders in our environment first
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    return env;
}

// One running pipewick; killed (with SIGKILL) if a check fails before it quits.
class Instance
{
public:
    explicit Instance(const QProcessEnvironment& env = environment())
    {
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(PIPEWICK_BINARY), QStringList());
    }
    ~Instance()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    // True once it listens for requests from later launches.
    bool isServing() const { return QFileInfo::exists(SingleInstance::socketPath()); }

private:
    QProcess m_process;
};

// What a second launch of `pipewick ARGUMENTS` said; an exit code of -1 when it
// crashed or did not end in time (then killed).
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline Run runPipewick(
    const QStringList& arguments, const QProcessEnvironment& env = environment(), int timeoutMs = 15000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PIPEWICK_BINARY), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()) };
}

// `pipewick ARGUMENT` as a second launch; its exit code, or -1.
inline int runAction(const QString& argument, const QProcessEnvironment& env = environment())
{
    return runPipewick({ argument }, env).exitCode;
}

} // namespace RealPipewick
