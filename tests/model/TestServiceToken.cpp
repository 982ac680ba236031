/*
 * Checks that a ServiceToken survives being written to text and read back, and that a text which
 * is not the complete form decodes to nothing rather than to a half-filled token.
 */
#include "TestMain.h"
#include "model/ServiceToken.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestServiceToken : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyringFormRoundTrips()
    {
        // Secrets hold characters JSON must escape.
        const ServiceToken token { u"a1b2.access"_s, u"s3cr\"et\\with\nodd"_s };
        QCOMPARE(ServiceToken::decode(token.encode()), std::optional(token));
    }

    void onlyTheWholeFormDecodes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("a tunnel token") << u"eyJhIjoiYWJjIn0="_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("array") << u"[]"_s;
        QTest::newRow("no secret") << uR"({"clientID":"a"})"_s;
        // An id that is there but empty is refused like a missing one, and in the next row a
        // number is not converted to a text.
        QTest::newRow("empty id") << uR"({"clientID":"","clientSecret":"s"})"_s;
        QTest::newRow("number secret") << uR"({"clientID":"a","clientSecret":5})"_s;
    }
    void onlyTheWholeFormDecodes()
    {
        QFETCH(QString, stored);
        QCOMPARE(ServiceToken::decode(stored), std::nullopt);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestServiceToken)
#include "TestServiceToken.moc"
