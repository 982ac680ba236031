#pragma once

// Runs one outside tool to its end and keeps what it printed, for the checks
// of the install tree and the package.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

struct ToolRun
{
    bool started = false;
    int exitCode = -1;
    QString out;
    QString err;

    bool succeeded() const { return started && exitCode == 0; }
    // For failure messages: what the tool said, both streams.
    QByteArray report() const
    {
        return (QStringLiteral("exit ") + QString::number(exitCode) + u'\n' + out + err).toUtf8();
    }

    static bool exists(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

    static ToolRun run(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        ToolRun result;
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        result.started = process.waitForStarted();
        if (!result.started)
            return result;
        // A hung tool fails the check instead of hanging the test.
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            result.err = program + QStringLiteral(" did not finish in time\n");
        } else if (process.exitStatus() == QProcess::NormalExit) {
            result.exitCode = process.exitCode();
        }
        result.out += QString::fromUtf8(process.readAllStandardOutput());
        result.err += QString::fromUtf8(process.readAllStandardError());
        return result;
    }
};
