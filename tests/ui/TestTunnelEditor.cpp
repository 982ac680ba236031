/*
 * Drives TunnelEditor as a user would, by typing, clicking and pressing Return, then checks both
 * what the widget shows and what was stored in the manager, the token store and the settings file.
 * Qt Test calls init() and cleanup() around each test and data row, so a test starts with a new
 * manager, and editorFor() opens editors on it while part() finds their widgets by object name. A
 * save can finish after the click that began it, so the checks that follow one usually wait on the
 * manager's list or on the ids collected from the editor's saved signal. Runs of cloudflared use a
 * scripted fake, whose output and exit code a test may set beforehand.
 */
#include "FakeTokenStore.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "UiFixture.h"
#include "WaitForSave.h"
#include "Written.h"
#include "model/ServiceToken.h"
#include "platform/SecretStore.h"
#include "supervision/Preferences.h"
#include "ui/ElidingLabel.h"
#include "ui/TunnelEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

class TestTunnelEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<TunnelManager> m_manager;

    // Searches the editor's whole widget tree by type and object name. A wrong name ends the run
    // through qFatal, so callers can use the result without a null check. A test that expects a
    // widget to be absent has to call findChild itself, as the first test does for the run button.
    // Renaming a widget in the editor breaks these lookups at run time, not at compile time.
    template <typename T> static T* part(TunnelEditor& editor, const QString& name)
    {
        T* widget = editor.findChild<T*>(name);
        if (!widget)
            qFatal("no %s in the editor", qPrintable(name));
        return widget;
    }

    // Opens an editor for a new tunnel when given std::nullopt, or for the given one otherwise.
    // The ids it reports as saved are appended to the caller's list, which must outlive the editor
    // since the lambda keeps a bare pointer to it: the tests declare the list before the editor.
    // The editor is also the connection's context object, so the connection ends with it.
    std::unique_ptr<TunnelEditor> editorFor(std::optional<TunnelConfig> tunnel, QList<QUuid>* saved = nullptr)
    {
        auto editor = std::make_unique<TunnelEditor>(*m_manager, tunnel);
        QObject::connect(editor.get(), &TunnelEditor::saved, editor.get(), [saved](const QUuid& id) {
            if (saved)
                saved->append(id);
        });
        // The window gets a fixed size and is really shown, because isVisible() is false for
        // children of a hidden window and the simulated clicks need laid out widgets.
        editor->resize(480, 420);
        editor->show();
        return editor;
    }

    // Stores a tunnel in two writes: the first adds it with its token, the second switches on
    // startOnLaunch. Returns the copy that was written, so its id and fields match the manager's
    // entry. It takes the last entry of the list as the one just added.
    TunnelConfig existing(const QString& token = UiFixture::validToken())
    {
        UiFixture::addTunnel(*m_manager, u"Staging"_s, u"staging.example.com"_s, token);
        TunnelConfig tunnel = m_manager->tunnels().last();
        tunnel.startOnLaunch = true;
        // No token is passed with this update, which leaves the one stored by the line above it in
        // place. The token test depends on that, as it later looks up the token it gave to
        // existing().
        expectWritten(WaitForSave::update(*m_manager, tunnel, std::nullopt));
        return tunnel;
    }

    // The manager over a token store in memory, which counts its calls.
    FakeTokenStore* useFakeTokenStore()
    {
        // The manager takes ownership of the store, so the plain pointer is taken before the move.
        // It stays valid as long as this manager does, which is until cleanup() or the next
        // replacement of m_manager.
        auto tokens = std::make_unique<FakeTokenStore>();
        FakeTokenStore* store = tokens.get();
        // Tunnels of the old manager are stopped first, since the assignment below destroys it.
        UiFixture::stopEverything(*m_manager);
        m_manager = std::make_unique<TunnelManager>(std::move(tokens));
        // Empties whatever list the new manager came up with, so that tests can rely on first()
        // and size(). The id is copied into a temporary that lives until remove() returns, so it
        // does not depend on the list entry that is being removed.
        while (!m_manager->tunnels().isEmpty())
            expectWritten(m_manager->remove(QUuid(m_manager->tunnels().first().id)));
        // Set on the new manager's own preferences, so that a run or a config check started
        // through it reaches the fake program.
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        return store;
    }

private Q_SLOTS:
    void init() { m_manager = UiFixture::freshManager(); }
    void cleanup()
    {
        // Also runs after a check has failed and left the test early. The editors are locals of
        // the test functions, so they are gone by now and none is left pointing at the manager
        // when it is reset.
        UiFixture::stopEverything(*m_manager);
        m_manager.reset();
    }

    // Compares the two ways to open the editor. A new tunnel has example placeholders, an Add
    // button and no run controls; an existing one has its stored values filled in, a Save button
    // that is enabled at once, and an empty token field whose placeholder says a token is stored.
    void newAndExistingEditorsOpenAsTheyShould()
    {
        auto fresh = editorFor(std::nullopt);
        QCOMPARE(part<QLabel>(*fresh, u"header"_s)->text(), u"New Tunnel"_s);
        QCOMPARE(part<QLineEdit>(*fresh, u"token"_s)->placeholderText(), u"Paste the tunnel token"_s);
        QCOMPARE(part<QLineEdit>(*fresh, u"name"_s)->placeholderText(), u"e.g. Orchardly Staging"_s);
        QVERIFY(part<QLineEdit>(*fresh, u"hostname"_s)->placeholderText().startsWith(u"e.g. "_s));
        QVERIFY(part<QLineEdit>(*fresh, u"hostname"_s)->placeholderText().endsWith(u" (optional)"_s));
        // Plain findChild here, because part() would abort the run on the very absence this
        // checks.
        QVERIFY(!fresh->findChild<QPushButton*>(u"run"_s));
        QVERIFY(!fresh->findChild<QLabel*>(u"stateText"_s));
        QCOMPARE(part<QPushButton>(*fresh, u"save"_s)->text(), u"Add"_s);
        QVERIFY(!part<QPushButton>(*fresh, u"save"_s)->isEnabled());
        // The command is shown in a monospaced face, without its backticks.
        const QString explanation = part<QLabel>(*fresh, u"explanation"_s)->text();
        QVERIFY(explanation.contains(u"<code>cloudflared tunnel run --token \u2026</code>"_s));
        QVERIFY(!explanation.contains(u'`'));

        auto edit = editorFor(existing());
        QCOMPARE(part<QLabel>(*edit, u"header"_s)->text(), u"Staging"_s);
        QCOMPARE(part<QLineEdit>(*edit, u"name"_s)->text(), u"Staging"_s);
        QCOMPARE(part<QLineEdit>(*edit, u"hostname"_s)->text(), u"staging.example.com"_s);
        QVERIFY(part<QCheckBox>(*edit, u"startOnLaunch"_s)->isChecked());
        QVERIFY(part<QLineEdit>(*edit, u"token"_s)->text().isEmpty()); // never read back
        QCOMPARE(part<QLineEdit>(*edit, u"token"_s)->placeholderText(),
            u"Stored in the keyring \u00B7 paste to replace it"_s);
        QCOMPARE(part<QPushButton>(*edit, u"save"_s)->text(), u"Save"_s);
        QVERIFY(part<QPushButton>(*edit, u"save"_s)->isEnabled());

        // The header follows the name field as it is edited and falls back to a generic title when
        // the field is empty. An empty name also disables Save, although no token has to be typed
        // for an existing tunnel.
        part<QLineEdit>(*edit, u"name"_s)->clear();
        QCOMPARE(part<QLabel>(*edit, u"header"_s)->text(), u"Tunnel"_s);
        QVERIFY(!part<QPushButton>(*edit, u"save"_s)->isEnabled());
    }

    // The rows spell out the rule: a name needs at least one character that is not white space,
    // and a new tunnel also needs token text that is not blank. When editing, an empty token field
    // is fine because it means the stored token is kept.
    void saveIsEnabledOnlyForUsableInput_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("enabled");
        const QString command = u"cloudflared tunnel run --token "_s + UiFixture::validToken();
        QTest::newRow("new, blank name") << false << u"   "_s << UiFixture::validToken() << false;
        QTest::newRow("new, tab name") << false << u"\t"_s << UiFixture::validToken() << false;
        QTest::newRow("new, no token") << false << u"A"_s << QString() << false;
        QTest::newRow("new, blank token") << false << u"A"_s << u"  \n \t"_s << false;
        QTest::newRow("new, pasted command") << false << u"A"_s << command << true;
        // Text that does not look like a token can still be saved. Its shape leads to a warning,
        // tested further down, and not to a disabled button.
        QTest::newRow("new, odd token") << false << u"A"_s << u"not-a-token"_s << true;
        QTest::newRow("editing, no token") << true << u"A"_s << QString() << true;
        // The no-break space, U+00A0, counts as blank too, so a test for plain spaces alone would
        // not be enough.
        QTest::newRow("editing, blank name") << true << u" \u00A0 "_s << QString() << false;
    }

    void saveIsEnabledOnlyForUsableInput()
    {
        QFETCH(bool, editing);
        QFETCH(QString, name);
        QFETCH(QString, token);
        QFETCH(bool, enabled);
        // existing() is evaluated just for the editing rows, so the rows for a new tunnel run with
        // no tunnel stored.
        auto editor = editorFor(editing ? std::optional<TunnelConfig>(existing()) : std::nullopt);
        part<QLineEdit>(*editor, u"name"_s)->setText(name);
        part<QLineEdit>(*editor, u"token"_s)->setText(token);
        // The editor's own answer and the button are checked against the same value, so that the
        // two cannot drift apart.
        QCOMPARE(editor->canSave(), enabled);
        QCOMPARE(part<QPushButton>(*editor, u"save"_s)->isEnabled(), enabled);
    }

    // Follows untidy input to storage. The name loses its outer spaces, tab and no-break space but
    // keeps the space between its words, a hostname of three spaces becomes an empty string, and
    // the token is taken out of a pasted command without the "==" added after it.
    void addingCleansTheInputAndStoresTheExtractedToken()
    {
        QList<QUuid> saved;
        auto editor = editorFor(std::nullopt, &saved);
        const QString token = UiFixture::validToken(u"c2VjcmV0"_s);
        part<QLineEdit>(*editor, u"name"_s)->setText(u" \tOrchardly Staging \u00A0"_s);
        part<QLineEdit>(*editor, u"hostname"_s)->setText(u"   "_s);
        part<QLineEdit>(*editor, u"token"_s)->setText(u"cloudflared tunnel run --token "_s + token + u"=="_s);
        part<QCheckBox>(*editor, u"startOnLaunch"_s)->setChecked(true);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);

        QTRY_COMPARE(m_manager->tunnels().size(), 1);
        const TunnelConfig added = m_manager->tunnels().first();
        QCOMPARE(added.name, u"Orchardly Staging"_s);
        QCOMPARE(added.hostname, QString());
        QVERIFY(added.startOnLaunch);
        // Compared without a wait of its own, so the saved signal has to be out by the time the
        // tunnel is seen in the list, and must have been sent exactly once.
        QCOMPARE(saved, QList<QUuid> { added.id });
        // Read through a separate SecretStore, so this checks what reached the keyring and not
        // what the manager remembers.
        QCOMPARE(SecretStore().lookup(added.id).token, std::optional<QString>(token));
        QVERIFY(!part<QLineEdit>(*editor, u"token"_s)->text().isEmpty()); // a new tunnel's field stays
    }

    // Saves twice from one editor. The first save has an empty token field and changes the name
    // alone: the id and the first token stay. The second has a new token wrapped in white space,
    // which replaces the first one without that white space.
    void savingAnExistingTunnelKeepsOrReplacesTheToken()
    {
        const QString first = UiFixture::validToken(u"Zmlyc3Q"_s);
        const QString second = UiFixture::validToken(u"c2Vjb25k"_s);
        const TunnelConfig tunnel = existing(first);
        QList<QUuid> saved;
        auto editor = editorFor(tunnel, &saved);

        part<QLineEdit>(*editor, u"name"_s)->setText(u"Renamed "_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(m_manager->tunnels().first().name, u"Renamed"_s);
        QCOMPARE(m_manager->tunnels().first().id, tunnel.id);
        QCOMPARE(SecretStore().lookup(tunnel.id).token, std::optional<QString>(first));

        part<QLineEdit>(*editor, u"token"_s)->setText(u"  "_s + second + u"\n"_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        // Waits on the signal because this save changes nothing visible in the tunnel list. The
        // two ids show that both saves reported the same tunnel. The outer parentheses are needed:
        // without them the preprocessor would take the comma between the ids as another macro
        // argument.
        QTRY_COMPARE(saved, (QList<QUuid> { tunnel.id, tunnel.id }));
        QCOMPARE(SecretStore().lookup(tunnel.id).token, std::optional<QString>(second));
        // Once the token is stored, an existing tunnel's field is emptied again, so it shows the
        // placeholder and a further save would keep the stored token.
        QVERIFY(part<QLineEdit>(*editor, u"token"_s)->text().isEmpty());
    }

    // What the editor shows is what was stored: a keyring that refuses the
    // token gives its reason where the user saved, no "Saved", no new tunnel,
    // and the typed token stays for another try.
    void aFailedKeyringWriteIsShownWhereTheUserSaved()
    {
        // The same replacement of the manager as in useFakeTokenStore(), but without setting a
        // cloudflared path, as no tunnel is run here.
        auto tokens = std::make_unique<FakeTokenStore>();
        FakeTokenStore* store = tokens.get();
        UiFixture::stopEverything(*m_manager);
        m_manager = std::make_unique<TunnelManager>(std::move(tokens));
        while (!m_manager->tunnels().isEmpty())
            expectWritten(m_manager->remove(QUuid(m_manager->tunnels().first().id)));
        // Has to come before setFailing(true), because existing() stores a token itself and
        // expects its writes to succeed.
        const TunnelConfig tunnel = existing(UiFixture::validToken(u"b2xk"_s));
        store->setFailing(true);

        QList<QUuid> saved;
        auto edit = editorFor(tunnel, &saved);
        const QString replacement = UiFixture::validToken(u"bmV3"_s);
        part<QLineEdit>(*edit, u"token"_s)->setText(replacement);
        QTest::mouseClick(part<QPushButton>(*edit, u"save"_s), Qt::LeftButton);
        QTRY_VERIFY(edit->saveError().startsWith(u"Could not store the token in the keyring: "_s));
        QVERIFY(!edit->isSavedFeedbackShown());
        QVERIFY(saved.isEmpty());
        QCOMPARE(part<QLineEdit>(*edit, u"token"_s)->text(), replacement);

        // Shares the list with the first editor, so the check that it is empty covers the refused
        // edit and the refused add together.
        auto fresh = editorFor(std::nullopt, &saved);
        part<QLineEdit>(*fresh, u"name"_s)->setText(u"Billing"_s);
        part<QLineEdit>(*fresh, u"token"_s)->setText(replacement);
        QTest::mouseClick(part<QPushButton>(*fresh, u"save"_s), Qt::LeftButton);
        QTRY_VERIFY(fresh->saveError().startsWith(u"Could not store the token in the keyring: "_s));
        QVERIFY(!fresh->isSavedFeedbackShown());
        QVERIFY(saved.isEmpty());
        // The one tunnel is the one from existing(): the refused add has left no entry without a
        // token behind.
        QCOMPARE(m_manager->tunnels().size(), 1);

        // The same editor is used again with nothing retyped. One more click is enough once the
        // store works, and that success also clears the earlier error and brings up the "Saved"
        // feedback.
        store->setFailing(false);
        QTest::mouseClick(part<QPushButton>(*fresh, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(fresh->saveError(), QString());
        QVERIFY(fresh->isSavedFeedbackShown());
    }

    // The button's tool tip names what the next click will do, not the present state: "Show" while
    // the text is masked, "Hide" while it is readable. The accessible name is checked to match.
    // Toggling changes the echo mode alone, the typed text stays.
    void revealTogglesTheMask()
    {
        auto editor = editorFor(std::nullopt);
        auto* token = part<QLineEdit>(*editor, u"token"_s);
        auto* reveal = part<QToolButton>(*editor, u"reveal"_s);
        token->setText(u"secret"_s);
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        QCOMPARE(reveal->toolTip(), u"Show"_s);
        QTest::mouseClick(reveal, Qt::LeftButton);
        QCOMPARE(token->echoMode(), QLineEdit::Normal);
        QCOMPARE(reveal->toolTip(), u"Hide"_s);
        QCOMPARE(reveal->accessibleName(), u"Hide"_s);
        QCOMPARE(token->text(), u"secret"_s);
        QTest::mouseClick(reveal, Qt::LeftButton);
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        QCOMPARE(reveal->toolTip(), u"Show"_s);
    }

    // An empty field gives no warning, but one holding just spaces does, so the test for emptiness
    // is made on the text as typed. A pasted command passes because it contains a token, and a
    // valid token turned to lower case warns because case matters.
    void warningAppearsForTextThatIsNoToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("warns");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("only spaces") << u"   "_s << true;
        QTest::newRow("bare token") << UiFixture::validToken() << false;
        QTest::newRow("command") << u"cloudflared tunnel run --token "_s + UiFixture::validToken() << false;
        QTest::newRow("other word") << u"hello"_s << true;
        QTest::newRow("wrong case") << UiFixture::validToken().toLower() << true;
    }

    void warningAppearsForTextThatIsNoToken()
    {
        QFETCH(QString, token);
        QFETCH(bool, warns);
        auto editor = editorFor(std::nullopt);
        part<QLineEdit>(*editor, u"token"_s)->setText(token);
        QCOMPARE(editor->isTokenWarningShown(), warns);
        // The label's text is set whether or not the warning is shown, so this holds for the rows
        // without a warning too. The last label inside the warning widget is the one with the
        // words. The prefix comes from Token, so the message has to follow a change to it.
        const QString text = part<QWidget>(*editor, u"tokenWarning"_s)->findChildren<QLabel*>().last()->text();
        QCOMPARE(
            text, u"This doesn't look like a tunnel token: they usually start with \""_s + Token::prefix() + u"\"."_s);
    }

    // Checks that the hide is timed from the save that brought the feedback up. Taking the 1.5
    // seconds of the method's name, the first save at 0 ms hides it at about 1500 ms. If the
    // second save at 1000 ms restarted the timer, the hide would move to about 2500 ms, past the
    // 2300 ms limit below.
    void savedHidesOnePointFiveSecondsAfterTheSaveThatShowedIt()
    {
        auto editor = editorFor(existing());
        auto* label = part<QLabel>(*editor, u"saved"_s);
        QVERIFY(label->isHidden());
        QElapsedTimer clock;
        clock.start();
        // The feedback is checked right after this call with no wait in between, so a save that
        // brings no new token has to be complete when save() returns.
        editor->save();
        QVERIFY(editor->isSavedFeedbackShown());
        QVERIFY(label->isVisible());
        // A second save a second later does not postpone the first one's hide.
        QTimer::singleShot(1000, Qt::PreciseTimer, editor.get(), [&] { editor->save(); });
        // The condition on the clock keeps the wait from ending before the second save has been
        // made. Waiting also runs the event loop, which both timers need in order to fire.
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 1000 && !editor->isSavedFeedbackShown(), 3000);
        // The lower bound catches feedback that vanishes too early, the upper one below catches a
        // hide that was postponed by the second save.
        QVERIFY2(clock.elapsed() >= TunnelEditor::savedFeedbackMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 2300, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY(label->isHidden()); // once faded out
    }

    // Return pressed in the name field acts like the save button, but has to respect its disabled
    // state: the first press comes before a token is entered and must add nothing, the second adds
    // the tunnel.
    void returnSavesOnlyWhileSaveIsEnabled()
    {
        auto editor = editorFor(std::nullopt);
        auto* name = part<QLineEdit>(*editor, u"name"_s);
        name->setFocus();
        QTest::keyClicks(name, u"Keyboard"_s);
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(m_manager->tunnels().isEmpty()); // no token yet: Add is disabled

        part<QLineEdit>(*editor, u"token"_s)->setText(UiFixture::validToken());
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE(m_manager->tunnels().size(), 1);
        QCOMPARE(m_manager->tunnels().first().name, u"Keyboard"_s);
    }

    // Takes one editor through start, stop and a failed start. The button's text and the state
    // line have to follow the manager each time. Expected texts are built from TunnelState, so the
    // test does not repeat that wording.
    void runButtonFollowsAndDrivesTheTunnel()
    {
        const TunnelConfig tunnel = existing();
        auto editor = editorFor(tunnel);
        auto* run = part<QPushButton>(*editor, u"run"_s);
        auto* state = part<QLabel>(*editor, u"stateText"_s);
        QCOMPARE(run->text(), u"Start"_s);
        QCOMPARE(state->text(), TunnelState::stopped().label());

        QTest::mouseClick(run, Qt::LeftButton);
        // Connecting goes through a separate process, so the state arrives later through the event
        // loop. Stopping, further down, gets a longer limit of 8 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), TunnelState::connected(1).label(), 5000);
        QCOMPARE(run->text(), u"Stop"_s);

        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), TunnelState::stopped().label(), 8000);
        QCOMPARE(run->text(), u"Start"_s);

        // The path is changed while the editor is open, and the next click has to use the new one.
        // After this failure the button offers Start again, so the user can correct the path and
        // retry.
        expectWritten(m_manager->preferences().setCloudflaredPath(u"/nonexistent/cloudflared"_s));
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(
            state->text(), TunnelState::failed(u"cloudflared not found at /nonexistent/cloudflared"_s).label());
        QCOMPARE(run->text(), u"Start"_s);
    }

    // A tunnel that waits to be restarted counts as running for the button: it reads "Stop", and a
    // click cancels the pending restart instead of starting the tunnel.
    void aTunnelWaitingToRestartReadsSoAndStopEndsIt()
    {
        const TunnelConfig tunnel = existing();
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
        // The first wait is 30 seconds, long enough that the restart does not happen while the
        // countdown is being checked.
        m_manager->setRestartIntervals({ 30000, 60000, 60000, 60000 });
        // The fake program exits at once with code 1, which is the failure that leads to the wait
        // and the code shown in the message.
        FakeCloudflared::useScript(u"exit 1\n"_s);
        auto editor = editorFor(tunnel);
        auto* run = part<QPushButton>(*editor, u"run"_s);
        auto* state = part<QLabel>(*editor, u"stateText"_s);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->state(tunnel.id).isWaitingToRestart(), 5000);
        const QString waiting = u"Error: cloudflared exited (code 1) \u00B7 restarting in %1 s"_s;
        // The state and the label are read at slightly different moments, and the label may not
        // have been refreshed yet. With 29 seconds left it may therefore still read 30, so shown
        // and shown + 1 are both accepted.
        const qint64 shown = m_manager->state(tunnel.id).pendingRestart()->secondsLeft();
        QVERIFY2(
            state->text() == waiting.arg(shown) || state->text() == waiting.arg(shown + 1), qPrintable(state->text()));
        QCOMPARE(run->text(), u"Stop"_s);
        // The seconds count down while the editor shows them.
        QTRY_COMPARE(state->text(), waiting.arg(shown - 1));

        // No wait follows this click: there is no process left to end, so the state has to be
        // stopped as soon as the click has been handled.
        QTest::mouseClick(run, Qt::LeftButton);
        QCOMPARE(m_manager->state(tunnel.id), TunnelState::stopped());
        QCOMPARE(run->text(), u"Start"_s);
        FakeCloudflared::useDefaultScript();
    }
    // The real cloudflared's offline message is about 190 characters: the
    // state line keeps its countdown in view at any size, the whole on hover.
    void aLongFailureKeepsItsCountdownInView()
    {
        const TunnelConfig tunnel = existing();
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
        m_manager->setRestartIntervals({ 30000, 60000, 60000, 60000 });
        const QString message
            = u"Failed to fetch features, default to disable error=lookup cfd-features.argotunnel.com "
              "on 127.0.0.53:53: dial udp 127.0.0.53:53: connect: network is unreachable; "
              "no route to the edge"_s;
        // The program prints the message as the error of a log line and then fails, so the text
        // reaches the state line by the same way a real failure would.
        FakeCloudflared::useScript(
            u"print 2026-03-02T09:14:09Z ERR Initiating shutdown error=\"%1\"\nexit 1\n"_s.arg(message));
        auto editor = editorFor(tunnel);
        auto* state = part<ElidingLabel>(*editor, u"stateText"_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"run"_s), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->state(tunnel.id).isWaitingToRestart(), 5000);
        // Tried at the size the editor opens with and at the smallest size its layout asks for,
        // where the least room is left for the text.
        for (const QSize size : { editor->size(), editor->minimumSizeHint() }) {
            editor->resize(size);
            // A widget cannot be made smaller than its minimum size, so the expected size is
            // raised to it where needed. The wait lets the resize take effect before the text is
            // read.
            QTRY_COMPARE(editor->size(), size.expandedTo(editor->minimumSize()));
            // Both ends of the countdown are checked, the words before the number and the unit
            // after it, so the part that is cut must lie in the message before them.
            QVERIFY2(state->text().contains(u" \u00B7 restarting in "_s) && state->text().endsWith(u" s"_s),
                qPrintable(state->text()));
            // The label measures its own shortened text against the width inside its margins.
            // Without this, a text that ends correctly but is clipped on screen would pass.
            QVERIFY2(state->fits(state->text(), state->contentsRect().width()), qPrintable(state->text()));
            QCOMPARE(state->toolTip(), m_manager->state(tunnel.id).label());
            QVERIFY(state->toolTip().contains(message));
        }
        // Stops the tunnel so that no restart is pending when the default script is put back.
        QTest::mouseClick(part<QPushButton>(*editor, u"run"_s), Qt::LeftButton);
        FakeCloudflared::useDefaultScript();
    }

    // --- Kinds ---

    void eachKindShowsItsOwnFields_data()
    {
        // The fields column is the complete set of named line edits a kind shows, so a field left
        // over from another kind fails the row just as an absent one does. The options column
        // tells whether the toggle for the connection options is offered: a forward has none.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("options");
        QTest::newRow("token") << u"token"_s << QStringList { u"name"_s, u"hostname"_s, u"token"_s } << true;
        QTest::newRow("quick") << u"quick"_s << QStringList { u"name"_s, u"url"_s } << true;
        QTest::newRow("forward") << u"forward"_s
                                 << QStringList { u"name"_s, u"hostname"_s, u"listen"_s, u"clientId"_s,
                                        u"clientSecret"_s }
                                 << false;
        QTest::newRow("config") << u"config"_s << QStringList { u"name"_s, u"configFile"_s } << true;
    }

    void eachKindShowsItsOwnFields()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, fields);
        QFETCH(bool, options);
        QVERIFY(TunnelEditor::creatableKinds().contains(kind));
        auto editor = editorFor(std::nullopt);
        QCOMPARE(editor->kind(), u"token"_s); // what a new tunnel starts as
        editor->setKind(kind);
        QCOMPARE(editor->kind(), kind);
        QStringList shown;
        // findChildren also returns the fields that belong to other kinds, since these exist but
        // are hidden. isVisibleTo() tells whether a field would show along with the editor, and
        // line edits without an object name are left out.
        for (QLineEdit* field : editor->findChildren<QLineEdit*>()) {
            if (field->isVisibleTo(editor.get()) && !field->objectName().isEmpty())
                shown << field->objectName();
        }
        // Both lists are sorted because findChildren follows the widget tree, whose order need not
        // match that of the table.
        shown.sort();
        fields.sort();
        QCOMPARE(shown, fields);
        QCOMPARE(part<QToolButton>(*editor, u"optionsToggle"_s)->isVisibleTo(editor.get()), options);
        QVERIFY(!editor->areOptionsShown()); // collapsed until asked for
        QVERIFY(part<QCheckBox>(*editor, u"startOnLaunch"_s)->isVisibleTo(editor.get()));
        QVERIFY(!part<QLabel>(*editor, u"explanation"_s)->text().isEmpty());
    }

    // A quick tunnel needs no token: its saves, new or edited, never call the keyring.
    void aQuickTunnelStoresItsLocalServiceWithoutTheKeyring_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("a bare port") << u"8080"_s << u"http://localhost:8080"_s;
        QTest::newRow("an address") << u" https://127.0.0.1:8443/app "_s << u"https://127.0.0.1:8443/app"_s;
        QTest::newRow("no scheme") << u"localhost:8080"_s << QString();
        QTest::newRow("another scheme") << u"ftp://localhost"_s << QString();
        QTest::newRow("no host") << u"http://"_s << QString();
    }

    void aQuickTunnelStoresItsLocalServiceWithoutTheKeyring()
    {
        QVERIFY(TunnelEditor::creatableKinds().contains(u"quick"_s));
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // This store counts its reads and writes, which is how the test can tell that the keyring
        // was left alone.
        FakeTokenStore* store = useFakeTokenStore();
        QList<QUuid> saved;
        auto editor = editorFor(std::nullopt, &saved);
        editor->setKind(u"quick"_s);
        part<QLineEdit>(*editor, u"name"_s)->setText(u"Preview"_s);
        part<QLineEdit>(*editor, u"url"_s)->setText(typed);
        // A refused row ends here: Save is disabled, so there is nothing to store, and the reason
        // must be on view and not just returned by the editor.
        if (stored.isEmpty()) {
            QVERIFY(!part<QPushButton>(*editor, u"save"_s)->isEnabled());
            QVERIFY(part<QLabel>(*editor, u"inputProblem"_s)->isVisible());
            QCOMPARE(editor->inputProblem(),
                u"The local service must be an http:// or https:// address with a host, such as "
                "http://localhost:8080, or a port number."_s);
            return;
        }
        QVERIFY(editor->inputProblem().isEmpty());
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        TunnelConfig added = m_manager->tunnels().first();
        QCOMPARE(added.kind, std::optional<QString>(u"quick"_s));
        QCOMPARE(added.url, std::optional<QString>(stored));
        QVERIFY(editor->saveError().isEmpty());

        auto edit = editorFor(added, &saved);
        part<QLineEdit>(*edit, u"url"_s)->setText(u"9090"_s);
        QTest::mouseClick(part<QPushButton>(*edit, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 2);
        QCOMPARE(m_manager->tunnels().first().url, std::optional<QString>(u"http://localhost:9090"_s));
        // The counts cover opening both editors as well as the two saves.
        QCOMPARE(store->reads(), 0);
        QCOMPARE(store->writes(), 0);
        // Nor does its removal: a token tunnel's save after it is the one write.
        expectWritten(m_manager->remove(added.id));
        UiFixture::addTunnel(*m_manager, u"After"_s);
        QCOMPARE(store->writes(), 1);
    }

    // The service token goes to the keyring, where a token would, and nowhere else.
    void aForwardKeepsItsServiceTokenInTheKeyringOnly()
    {
        QVERIFY(TunnelEditor::creatableKinds().contains(u"forward"_s));
        QList<QUuid> saved;
        auto editor = editorFor(std::nullopt, &saved);
        editor->setKind(u"forward"_s);
        auto* secret = part<QLineEdit>(*editor, u"clientSecret"_s);
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        // The address field of a new forward comes filled in, so a name and a hostname are enough
        // to make it savable.
        QCOMPARE(part<QLineEdit>(*editor, u"listen"_s)->text(), u"127.0.0.1:2222"_s);
        part<QLineEdit>(*editor, u"name"_s)->setText(u"SSH"_s);
        part<QLineEdit>(*editor, u"hostname"_s)->setText(u"ssh.example.com"_s);
        QVERIFY(editor->canSave()); // the service token is optional
        const QString secretText = u"5f02414bde211f82220a2fc58d34717ea218e435f0b74affd9face4d2b35796f"_s;
        // With the secret alone the pair is incomplete and Save is disabled until the client ID is
        // entered too. Leaving both empty is allowed, as the check above shows.
        secret->setText(secretText);
        QVERIFY(!editor->canSave()); // but whole
        QCOMPARE(editor->inputProblem(), u"A service token needs both its client ID and its client secret."_s);
        part<QLineEdit>(*editor, u"clientId"_s)->setText(u" 0123abcd.access "_s);
        QTest::mouseClick(part<QToolButton>(*editor, u"revealSecret"_s), Qt::LeftButton);
        QCOMPARE(secret->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(part<QToolButton>(*editor, u"revealSecret"_s), Qt::LeftButton);
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        // Another computer may reach a forward on an address other than loopback: allowed, and said.
        part<QLineEdit>(*editor, u"listen"_s)->setText(u"0.0.0.0:2200"_s);
        QCOMPARE(part<QLabel>(*editor, u"listenHint"_s)->text(),
            u"Other computers that reach 0.0.0.0 can use this forward too."_s);
        // Set back to a loopback address before the save, so the stored value below is this one
        // and not the address that brought up the hint.
        part<QLineEdit>(*editor, u"listen"_s)->setText(u"127.0.0.1:2200"_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);

        const TunnelConfig added = m_manager->tunnels().first();
        QCOMPARE(added.kind, std::optional<QString>(u"forward"_s));
        QCOMPARE(added.hostname, u"ssh.example.com"_s);
        QCOMPARE(added.listen, std::optional<QString>(u"127.0.0.1:2200"_s));
        // The client ID and the secret are encoded together into one string, and that is what the
        // keyring holds under the tunnel's id. The spaces typed around the ID are gone from it.
        const ServiceToken expected { u"0123abcd.access"_s, secretText };
        QCOMPARE(SecretStore().lookup(added.id).token, std::optional<QString>(expected.encode()));
        // Searches the raw settings file for both halves, so the test fails wherever in the file
        // they might turn up.
        QVERIFY(!SettingsFile::bytes().contains(secretText.toUtf8()));
        QVERIFY(!SettingsFile::bytes().contains("0123abcd.access"));

        // Saved again without one: the stored service token stays.
        auto edit = editorFor(added, &saved);
        QVERIFY(part<QLineEdit>(*edit, u"clientSecret"_s)->text().isEmpty()); // never read back
        // Just the name is changed. The empty service token fields then mean "keep what is
        // stored", as an empty token field does for a token tunnel.
        part<QLineEdit>(*edit, u"name"_s)->setText(u"SSH box"_s);
        QTest::mouseClick(part<QPushButton>(*edit, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 2);
        QCOMPARE(SecretStore().lookup(added.id).token, std::optional<QString>(expected.encode()));
    }

    // Each row spoils one field and leaves the other valid, so the message has to be about the
    // field at fault. The last row has to empty the address on purpose, since a new forward starts
    // with one.
    void aForwardRefusesWhatIsNoAddress_data()
    {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("problem");
        QTest::newRow("scheme") << u"https://ssh.example.com"_s << u"127.0.0.1:2222"_s
                                << u"The application is named by its hostname, such as ssh.example.com."_s;
        QTest::newRow("no port") << u"ssh.example.com"_s << u"127.0.0.1"_s
                                 << u"The local address must be HOST:PORT with a port from 1 to 65535, such as "
                                    "127.0.0.1:2222."_s;
        QTest::newRow("no address") << u"ssh.example.com"_s << QString()
                                    << u"The local address must be HOST:PORT with a port from 1 to 65535, such as "
                                       "127.0.0.1:2222."_s;
    }

    void aForwardRefusesWhatIsNoAddress()
    {
        QVERIFY(TunnelEditor::creatableKinds().contains(u"forward"_s));
        QFETCH(QString, hostname);
        QFETCH(QString, listen);
        QFETCH(QString, problem);
        auto editor = editorFor(std::nullopt);
        editor->setKind(u"forward"_s);
        part<QLineEdit>(*editor, u"name"_s)->setText(u"SSH"_s);
        part<QLineEdit>(*editor, u"hostname"_s)->setText(hostname);
        part<QLineEdit>(*editor, u"listen"_s)->setText(listen);
        QCOMPARE(editor->inputProblem(), problem);
        // The message has to be on view beside the disabled button, so that the user can see why
        // the forward cannot be saved.
        QVERIFY(part<QLabel>(*editor, u"inputProblem"_s)->isVisible());
        QVERIFY(!part<QPushButton>(*editor, u"save"_s)->isEnabled());
    }

    // cloudflared judges the file when it is saved; its words show where the
    // user saved, and nothing is stored until it passes.
    void aConfigFileIsCheckedByCloudflaredWhenSaved()
    {
        QVERIFY(TunnelEditor::creatableKinds().contains(u"config"_s));
        FakeTokenStore* store = useFakeTokenStore();
        const QString noCatchAll = u"Validation failed: The last ingress rule must match all URLs (i.e. it should "
                                   "not have a hostname or path filter)"_s;
        // The fake program pauses for 200 ms before it gives its verdict, which leaves time to
        // observe the editor while the check is still running. The exit code of 1 marks the file
        // as refused.
        FakeCloudflared::useScript(u"print Validating rules from /etc/cloudflared/config.yml\nsleep 200\nprint %1\n"
                                   "exit 1\n"_s.arg(noCatchAll));
        QList<QUuid> saved;
        auto editor = editorFor(std::nullopt, &saved);
        editor->setKind(u"config"_s);
        part<QLineEdit>(*editor, u"name"_s)->setText(u"Home lab"_s);
        // A name without a directory is refused by the editor itself, before cloudflared is asked.
        // The full path set next lifts that.
        part<QLineEdit>(*editor, u"configFile"_s)->setText(u"config.yml"_s);
        QCOMPARE(editor->inputProblem(), u"Enter the config file's full path, such as ~/.cloudflared/config.yml."_s);
        part<QLineEdit>(*editor, u"configFile"_s)->setText(u"/etc/cloudflared/config.yml"_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        // Asked without waiting: the window goes on meanwhile.
        QVERIFY(editor->isSaving());
        // Save is disabled while the check runs, which keeps a second click from starting another
        // one. It is enabled again after a refusal, so the user can correct the file and retry.
        QVERIFY(!part<QPushButton>(*editor, u"save"_s)->isEnabled());
        auto* check = part<QLabel>(*editor, u"checkText"_s);
        QCOMPARE(check->text(), u"Checking the ingress rules with cloudflared\u2026"_s);
        QTRY_VERIFY(!editor->isSaving());
        // The reason is the line printed last. The line about validating, printed before it, is
        // not part of what the user is shown.
        QCOMPARE(check->text(), u"cloudflared does not accept this file: "_s + noCatchAll);
        QVERIFY(check->isVisible());
        QVERIFY(saved.isEmpty());
        QVERIFY(m_manager->tunnels().isEmpty());
        QVERIFY(part<QPushButton>(*editor, u"save"_s)->isEnabled());

        // The same editor saves again with a program that now accepts the file. The tunnel appears
        // after this check has passed, and no token is written for it.
        FakeCloudflared::useScript(u"print Validating rules from /etc/cloudflared/config.yml\nprint OK\nexit 0\n"_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        const TunnelConfig added = m_manager->tunnels().first();
        QCOMPARE(added.kind, std::optional<QString>(u"config"_s));
        QCOMPARE(added.configFile, std::optional<QString>(u"/etc/cloudflared/config.yml"_s));
        QCOMPARE(store->writes(), 0);
        FakeCloudflared::useDefaultScript();
    }

    void browseFillsInTheChosenFile()
    {
        QVERIFY(TunnelEditor::creatableKinds().contains(u"config"_s));
        // The file is really created, because a file dialog that is set to pick existing files
        // does not accept a path that is not there.
        const QString file = TestEnvironment::root() + u"/chosen.yml"_s;
        QFile touch(file);
        QVERIFY(touch.open(QIODevice::WriteOnly));
        touch.close();
        auto editor = editorFor(std::nullopt);
        editor->setKind(u"config"_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"browse"_s), Qt::LeftButton);
        // The click returns while the dialog is open, so the dialog does not block and the test
        // can go on to operate it. It is found as a child of the editor.
        auto* dialog = editor->findChild<QFileDialog*>(u"configFileDialog"_s);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        dialog->selectFile(file);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
        QCOMPARE(part<QLineEdit>(*editor, u"configFile"_s)->text(), file);
    }

    // The numbers are positions in the two combo boxes. Protocol 0 stores nothing, 1 "quic" and 2
    // "http2"; IP version 0 stores nothing, 1 "4", 2 "6" and 3 "auto". Position 0 and "auto"
    // differ: the first leaves the setting out, the second stores a value. Reordering the entries
    // in the editor breaks these rows.
    void connectionOptionsAreSavedAsChosen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("ipVersion");
        QTest::addColumn<QString>("storedProtocol"); // empty: absent
        QTest::addColumn<QString>("storedIpVersion");
        QTest::newRow("token, defaults") << u"token"_s << 0 << 0 << QString() << QString();
        QTest::newRow("token, HTTP/2 over IPv6") << u"token"_s << 2 << 2 << u"http2"_s << u"6"_s;
        QTest::newRow("quick, QUIC, automatic") << u"quick"_s << 1 << 3 << u"quic"_s << u"auto"_s;
        QTest::newRow("config, IPv4") << u"config"_s << 0 << 1 << QString() << u"4"_s;
    }

    void connectionOptionsAreSavedAsChosen()
    {
        QFETCH(QString, kind);
        QVERIFY(TunnelEditor::creatableKinds().contains(kind));
        QFETCH(int, protocol);
        QFETCH(int, ipVersion);
        QFETCH(QString, storedProtocol);
        QFETCH(QString, storedIpVersion);
        // Needed for the config row, whose save waits for cloudflared to accept the file.
        FakeCloudflared::useScript(u"print OK\nexit 0\n"_s);
        QList<QUuid> saved;
        auto editor = editorFor(std::nullopt, &saved);
        editor->setKind(kind);
        part<QLineEdit>(*editor, u"name"_s)->setText(u"Options"_s);
        // Fills in the fields of the three kinds used here, whichever is chosen. The ones that do
        // not belong to it are hidden but can still be found and set, so the test needs no branch
        // for each kind.
        part<QLineEdit>(*editor, u"token"_s)->setText(UiFixture::validToken());
        part<QLineEdit>(*editor, u"url"_s)->setText(u"8080"_s);
        part<QLineEdit>(*editor, u"configFile"_s)->setText(u"/etc/cloudflared/config.yml"_s);
        QVERIFY(!editor->areOptionsShown());
        QTest::mouseClick(part<QToolButton>(*editor, u"optionsToggle"_s), Qt::LeftButton);
        QVERIFY(editor->areOptionsShown());
        part<QComboBox>(*editor, u"protocol"_s)->setCurrentIndex(protocol);
        part<QComboBox>(*editor, u"ipVersion"_s)->setCurrentIndex(ipVersion);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        const TunnelConfig added = m_manager->tunnels().first();
        // Turns the table's empty string into std::nullopt. An option that is absent and one that
        // holds an empty string are different values, and the manager must have the former.
        const auto absentIfEmpty
            = [](const QString& text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); };
        QCOMPARE(added.protocol, absentIfEmpty(storedProtocol));
        QCOMPARE(added.edgeIpVersion, absentIfEmpty(storedIpVersion));

        // Its editor opens with them in view where any is set, and keeps what it was not asked to change.
        auto edit = editorFor(added, &saved);
        // The first row sets neither option, so its editor opens with them collapsed; the other
        // rows set at least one.
        QCOMPARE(edit->areOptionsShown(), added.protocol || added.edgeIpVersion);
        QCOMPARE(part<QComboBox>(*edit, u"protocol"_s)->currentIndex(), protocol);
        QCOMPARE(part<QComboBox>(*edit, u"ipVersion"_s)->currentIndex(), ipVersion);
        FakeCloudflared::useDefaultScript();
    }

    // A value this version does not offer stays as it is unless the user picks another.
    void anOptionThisVersionDoesNotOfferIsKept()
    {
        // The value is written through the manager, as the editor's list has no entry that would
        // produce it. The options open by themselves because both are set.
        TunnelConfig tunnel = existing();
        tunnel.protocol = u"h3"_s;
        tunnel.edgeIpVersion = u"auto"_s;
        expectWritten(WaitForSave::update(*m_manager, tunnel, std::nullopt));
        QList<QUuid> saved;
        auto editor = editorFor(tunnel, &saved);
        QVERIFY(editor->areOptionsShown());
        part<QLineEdit>(*editor, u"name"_s)->setText(u"Renamed"_s);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(m_manager->tunnels().first().protocol, std::optional<QString>(u"h3"_s));
        // Position 2 still has to mean "http2" while an unknown value is stored, so however the
        // editor represents "h3", it must not shift the entries it does offer. Position 0 for the
        // IP version removes the stored "auto".
        part<QComboBox>(*editor, u"protocol"_s)->setCurrentIndex(2);
        part<QComboBox>(*editor, u"ipVersion"_s)->setCurrentIndex(0);
        QTest::mouseClick(part<QPushButton>(*editor, u"save"_s), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 2);
        QCOMPARE(m_manager->tunnels().first().protocol, std::optional<QString>(u"http2"_s));
        QCOMPARE(m_manager->tunnels().first().edgeIpVersion, std::nullopt);
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file:
// it brings in the meta-object through which Qt Test finds the slots to run.
PIPEWICK_TEST_MAIN_GUI(TestTunnelEditor)
#include "TestTunnelEditor.moc"
