/*
 * Has the real cloudflared judge small config files through IngressCheck and compares its answer:
 * no value for a file that passes, the error text for one that does not. Each case names a file in
 * a temporary folder, written by configFile() except where it is meant to be missing, and hands it
 * to verdict(), which turns the asynchronous check into a plain return value. The binary's folder
 * comes from the environment, and without it all cases are skipped.
 */
#include "TestMain.h"
#include "supervision/IngressCheck.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// QSignalSpy keeps signal arguments as QVariant, so the type must be known to Qt before verdict()
// can read the answer back.
Q_DECLARE_METATYPE(std::optional<QString>)

// The real cloudflared judges config files as the editor's save asks it to.
class TestRealIngressCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    QString configFile(const QString& name, const QByteArray& ingress)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // The rules are appended as they are, so callers bring their own indentation. The c.json
        // named here is never written, so a passing verdict must not depend on it.
        file.write("tunnel: 6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d\ncredentials-file: "
            + m_folder.filePath(u"c.json"_s).toUtf8() + "\ningress:\n" + ingress);
        return path;
    }

    static std::optional<QString> verdict(const QString& file)
    {
        IngressCheck check;
        // The spy is there before start(), so that even an immediate answer is recorded.
        QSignalSpy spy(&check, &IngressCheck::finished);
        check.start(qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER") + u"/cloudflared"_s, file);
        // Two seconds more than the check's own limit, so that this one runs out last.
        if (!spy.wait(IngressCheck::answerTimeoutMs + 2000))
            return u"no answer"_s;
        return spy.first().first().value<std::optional<QString>>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PIPEWICK_CLOUDFLARED_PEER"))
            QSKIP("run by `make test-real`, with the real cloudflared");
        qRegisterMetaType<std::optional<QString>>();
        QVERIFY(m_folder.isValid());
    }

    void aCatchAllLastRulePasses()
    {
        const QString file = configFile(u"good.yml"_s,
            "  - hostname: app.example.test\n    service: http://127.0.0.1:8080\n  - service: http_status:404\n");
        QCOMPARE(verdict(file), std::nullopt);
    }

    void aLastRuleWithAHostnameFailsInCloudflaredsWords()
    {
        const QString file
            = configFile(u"no-catch-all.yml"_s, "  - hostname: app.example.test\n    service: http://127.0.0.1:8080\n");
        QCOMPARE(verdict(file),
            std::optional<QString>(u"Validation failed: The last ingress rule must match all URLs (i.e. it should "
                                   "not have a hostname or path filter)"_s));
    }

    void aMissingFileIsNamed()
    {
        // Never created, so the answer must repeat the full path; the dash begins the file name,
        // not the path.
        const QString file = m_folder.filePath(u"-missing.yml"_s);
        QCOMPARE(verdict(file), std::optional<QString>(u"open %1: no such file or directory"_s.arg(file)));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestRealIngressCheck)
#include "TestRealIngressCheck.moc"
