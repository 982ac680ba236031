/*
 * Steers the fake cloudflared through environment variables and files, and reads back what its
 * children leave behind. A script is written to a file that the environment points to, so it has
 * to be chosen before the child is launched. Each child answers with files named after its PID in
 * the records folder. All functions share one set of folders, created on first use.
 */
#include "FakeCloudflared.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

namespace {

// One set of folders per test process; the environment points the children at them.
struct Folders
{
    // Removes the whole tree when the instance is destroyed at the end of the process.
    QTemporaryDir root { QDir::tempPath() + QStringLiteral("/pipewick-fake-cloudflared-XXXXXX") };
    QString scripts;
    QString records;
    // Gives every script a file of its own, so a new one does not overwrite the script of a child
    // still running.
    int scriptCount = 0;
};

Folders& folders()
{
    // Built once, on the first call; from then on every child inherits the two folder variables.
    static const std::unique_ptr<Folders> instance = [] {
        auto made = std::make_unique<Folders>();
        made->scripts = made->root.path() + QStringLiteral("/scripts");
        made->records = made->root.path() + QStringLiteral("/records");
        QDir().mkpath(made->scripts);
        QDir().mkpath(made->records);
        qputenv("FAKE_CLOUDFLARED_SCRIPT_DIR", QFile::encodeName(made->scripts));
        qputenv("FAKE_CLOUDFLARED_RECORD_DIR", QFile::encodeName(made->records));
        return made;
    }();
    return *instance;
}

void writeFile(const QString& path, const QString& contents)
{
    // Written aside and renamed by commit(), so a child cannot read half a script. Any failure
    // aborts the test process.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0 || !file.commit()) {
        qFatal("FakeCloudflared: cannot write %s", qPrintable(path));
    }
}

// Must match the fake's own mapping, which works on the bytes of the token.
QString tokenFileName(const QString& token)
{
    QByteArray name = token.toUtf8();
    // For example "a/b=" becomes "a_b_", and a two-byte character becomes two underscores.
    // Different tokens can share a name: "a/b" and "a=b" both give "a_b".
    for (char& c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        if (!allowed) {
            c = '_';
        }
    }
    return QString::fromLatin1(name);
}

QString unescapeRecordValue(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Stepping past the escaped character keeps an escaped backslash followed by n from
        // turning into a newline. Other characters stand for themselves, and a lone backslash at
        // the end is kept.
        const char next = value[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return QString::fromUtf8(out);
}

std::optional<FakeCloudflared::Record> readRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    FakeCloudflared::Record record;
    // Splitting before unescaping is safe for values whose tabs and newlines are escaped. Lines
    // with an unknown key or field count are skipped, as is the empty piece after the last
    // newline.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        const QByteArray& key = fields.first();
        if (key == "pid" && fields.size() == 2) {
            record.pid = fields[1].toInt();
        } else if (key == "arg" && fields.size() == 2) {
            record.arguments << unescapeRecordValue(fields[1]);
        } else if (key == "env" && fields.size() == 3) {
            record.environment.insert(QString::fromUtf8(fields[1]), unescapeRecordValue(fields[2]));
        } else if (key == "cmdline" && fields.size() == 2) {
            record.commandLine = unescapeRecordValue(fields[1]);
        } else if (key == "stdin" && fields.size() == 2) {
            record.standardInput = unescapeRecordValue(fields[1]);
        } else if (key == "exe" && fields.size() == 2) {
            record.executable = unescapeRecordValue(fields[1]);
        }
    }
    return record;
}

} // namespace

QString FakeCloudflared::path()
{
    // Called for its side effect: the environment must be ready before anyone launches the
    // program.
    folders();
    return QFileInfo(QStringLiteral(PIPEWICK_FAKE_CLOUDFLARED)).absoluteFilePath();
}

void FakeCloudflared::useScript(const QString& script)
{
    Folders& f = folders();
    const QString file = f.root.path() + QStringLiteral("/script-%1").arg(++f.scriptCount);
    writeFile(file, script);
    qputenv("FAKE_CLOUDFLARED_SCRIPT", QFile::encodeName(file));
}

void FakeCloudflared::useDefaultScript()
{
    folders();
    qunsetenv("FAKE_CLOUDFLARED_SCRIPT");
}

void FakeCloudflared::useScriptForToken(const QString& token, const QString& script)
{
    const QString file = folders().scripts + QLatin1Char('/') + tokenFileName(token);
    writeFile(file, script);
    QFile::remove(file + QStringLiteral(".runs")); // a new script counts its runs afresh
}

QString FakeCloudflared::recordDir()
{
    return folders().records;
}

std::optional<FakeCloudflared::Record> FakeCloudflared::waitForRecord(qint32 pid, int timeoutMs)
{
    const QString file = recordDir() + QStringLiteral("/%1.record").arg(pid);
    // The fake renames its record into place, which the watcher reports as a
    // change of the folder: no polling.
    QFileSystemWatcher watcher({ recordDir() });
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
        if (QFileInfo::exists(file)) {
            loop.quit();
        }
    });
    // Checked after the watcher is in place, so a record that arrives in between is either seen
    // here or reported to the loop.
    if (!QFileInfo::exists(file)) {
        timeout.start(timeoutMs);
        loop.exec();
    }
    // The loop also ends on the timeout, so the file decides and not the reason for quitting.
    if (!QFileInfo::exists(file)) {
        return std::nullopt;
    }
    return readRecord(file);
}

QStringList FakeCloudflared::metricsRequests(qint32 pid)
{
    QFile file(recordDir() + QStringLiteral("/%1.requests").arg(pid));
    // No file and no requests look the same to the caller: an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
