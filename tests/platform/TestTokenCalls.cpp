#include "FakeTokenStore.h"
#include "TestMain.h"
#include "platform/TokenCalls.h"

#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

// The token calls against a store in memory whose reads can be held, as a slow
// keyring holds them.
class TestTokenCalls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Writes and reads of one tunnel, made at once, run and answer in the
    // order they were made, each on a later turn than its call.
    void callsOfOneTunnelAnswerInOrderOnALaterTurn()
    {
        FakeTokenStore store;
        TokenCalls calls(store);
        const QUuid id = QUuid::createUuid();
        QStringList answers;
        const auto read
            = [&](const TokenLookup& lookup) { answers.append(u"read "_s + lookup.token.value_or(u"none"_s)); };
        const auto wrote = [&](const std::optional<QString>& error) { answers.append(error.value_or(u"written"_s)); };
        calls.store(u"a"_s, id, this, wrote);
        calls.lookup(id, this, read);
        calls.store(u"b"_s, id, this, wrote);
        calls.lookup(id, this, read);
        calls.erase(id, this, wrote);
        calls.lookup(id, this, read);
        QVERIFY(answers.isEmpty()); // none inside its call
        QTRY_COMPARE(answers.size(), 6);
        QCOMPARE(answers,
            (QStringList { u"written"_s, u"read a"_s, u"written"_s, u"read b"_s, u"written"_s, u"read none"_s }));

        store.setFailing(true);
        std::optional<QString> failure;
        calls.store(u"c"_s, id, this, [&](const std::optional<QString>& error) { failure = error; });
        QTRY_VERIFY(failure);
        QCOMPARE(*failure, u"the keyring refused it"_s);
    }

    // A withdrawn read under way is never answered; one still queued never
    // runs; a read for another tunnel is not held up by either.
    void aWithdrawnReadIsNeverAnswered()
    {
        FakeTokenStore store;
        TokenCalls calls(store);
        const QUuid id = QUuid::createUuid();
        int answered = 0;
        store.holdReads(true);
        const TokenCalls::Ticket underWay = calls.lookup(id, this, [&](const TokenLookup&) { ++answered; });
        QTRY_COMPARE(store.reads(), 1);
        const TokenCalls::Ticket queued = calls.lookup(id, this, [&](const TokenLookup&) { ++answered; });
        calls.withdraw(underWay);
        calls.withdraw(queued);
        store.holdReads(false);
        std::optional<TokenLookup> later;
        calls.lookup(id, this, [&](const TokenLookup& lookup) { later = lookup; });
        QTRY_VERIFY(later);
        QCOMPARE(answered, 0);
        QCOMPARE(store.reads(), 2); // the queued one never ran
    }

    // Destroyed with reads held in the keyring, more queued and a write
    // behind one of them: nothing is answered, the destructor does not wait
    // for the keyring to let go of the reads, and the write still arrives.
    void destroyedWhileCallsAreUnderWay()
    {
        FakeTokenStore store;
        store.holdReads(true);
        const QUuid written = QUuid::createUuid();
        int answered = 0;
        {
            auto calls = std::make_unique<TokenCalls>(store);
            for (int i = 0; i < 20; ++i)
                calls->lookup(QUuid::createUuid(), this, [&](const TokenLookup&) { ++answered; });
            calls->lookup(written, this, [&](const TokenLookup&) { ++answered; });
            calls->store(u"saved at the end"_s, written, this, [&](const std::optional<QString>&) { ++answered; });
            QTRY_COMPARE(store.reads(), 8); // as many as run side by side
            calls.reset();
        }
        QCOMPARE(store.token(written), u"saved at the end"_s);
        QTest::qWait(0);
        QCOMPARE(answered, 0);
    }

    // The quit's part: after abandonReads() nothing read is answered, later
    // reads never run, and writes go on.
    void abandonedReadsNeitherAnswerNorRun()
    {
        FakeTokenStore store;
        TokenCalls calls(store);
        store.holdReads(true);
        int answered = 0;
        calls.lookup(QUuid::createUuid(), this, [&](const TokenLookup&) { ++answered; });
        QTRY_COMPARE(store.reads(), 1);
        calls.abandonReads();
        calls.lookup(QUuid::createUuid(), this, [&](const TokenLookup&) { ++answered; });
        bool written = false;
        calls.store(u"t"_s, QUuid::createUuid(), this, [&](const std::optional<QString>& error) { written = !error; });
        QTRY_VERIFY(written);
        QCOMPARE(answered, 0);
        QCOMPARE(store.reads(), 1);
    }

    // A context that goes first gets no answer.
    void aGoneContextHearsNothing()
    {
        FakeTokenStore store;
        TokenCalls calls(store);
        bool answered = false;
        auto context = std::make_unique<QObject>();
        store.holdReads(true);
        calls.lookup(QUuid::createUuid(), context.get(), [&](const TokenLookup&) { answered = true; });
        QTRY_COMPARE(store.reads(), 1);
        context.reset();
        store.holdReads(false);
        bool after = false;
        calls.lookup(QUuid::createUuid(), this, [&](const TokenLookup&) { after = true; });
        QTRY_VERIFY(after);
        QTest::qWait(0);
        QVERIFY(!answered);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTokenCalls)
#include "TestTokenCalls.moc"
