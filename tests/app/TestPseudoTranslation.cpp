// Every text on screen goes through the translation system. With a
// pseudo-translation installed (each text of translations/*.ts translated as
// itself between ⟦ and ⟧, made by the build), the tray menu, both windows and
// their menus show no words outside markers apart from data: tunnel names,
// hostnames, paths and cloudflared's own output. A word outside markers is a
// text that bypasses tr(), or one that `make translations` has not picked up.

#include "FakeCloudflared.h"
#include "ManagerFixture.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/WindowPresenter.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/StatusIcon.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"
#include "ui/LogView.h"
#include "ui/SettingsView.h"
#include "ui/TunnelsSettingsView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QTranslator>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString missingPath = u"/nonexistent/bin/cloudflared"_s;
const QString cloudflaredError = u"no route to origin"_s;
// Shaped like an error line of cloudflared's, with the message inside error="...", so that a
// failed tunnel has something to report.
const QString errorLine
    = u"2026-03-02T10:05:00Z ERR Serve tunnel error error=\""_s + cloudflaredError + u"\" connIndex=0"_s;

// where names the place for the failure report, such as a path of menu items or a widget's class
// and object name; text is what gets checked.
struct Seen
{
    QString where;
    QString text;
};

// What is left of `text` once every marked part (markers nest: a translated
// text may hold another) and every piece of data is taken out.
QString unmarked(QString text, const QStringList& data)
{
    // Matches a marked part with no marker inside, so each pass peels one level: "⟦a ⟦b⟧ c⟧"
    // becomes "⟦a  c⟧" and then nothing. The loop ends when a pass leaves the size as it was;
    // before starts at -1 so that at least one pass runs.
    static const QRegularExpression innermost(u"\u27E6[^\u27E6\u27E7]*\u27E7"_s);
    qsizetype before = -1;
    while (before != text.size()) {
        before = text.size();
        text.remove(innermost);
    }
    // The longest first: a line of cloudflared's holds its error message.
    QStringList pieces = data;
    std::sort(pieces.begin(), pieces.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& piece : std::as_const(pieces))
        text.remove(piece);
    return text;
}

bool hasWords(const QString& text)
{
    // Digits, punctuation, arrows and glyphs may stand outside the markers; a single letter of any
    // script may not.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); });
}

void addText(QList<Seen>& seen, const QString& where, const QString& text)
{
    if (!text.isEmpty())
        seen.append({ where, text });
}

// Walks submenus depth first. The place grows by " > " and the item's text at each level, so that
// a report leads to the item through its parents.
void collectActions(QList<Seen>& seen, const QString& where, const QList<QAction*>& actions)
{
    for (const QAction* action : actions) {
        if (action->isSeparator())
            continue;
        const QString here = where + u" > "_s + action->text();
        // The text as the menu shows it: "&&" is a literal ampersand.
        addText(seen, here, QString(action->text()).replace(u"&&"_s, u"&"_s));
        // Without a tooltip of its own a QAction returns its text here, so an item can be listed
        // twice.
        addText(seen, here + u" (tooltip)"_s, action->toolTip());
        if (action->menu()) {
            addText(seen, here + u" (menu title)"_s, action->menu()->title());
            collectActions(seen, here, action->menu()->actions());
        }
    }
}

// Reads the first column of the top-level rows, which is enough for flat lists; child rows and
// further columns are not visited.
void collectModel(QList<Seen>& seen, const QString& where, const QAbstractItemModel* model)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        for (int role : { int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole),
                 int(Qt::AccessibleDescriptionRole) })
            addText(seen, where + u" row %1 role %2"_s.arg(row).arg(role), index.data(role).toString());
    }
}

// Every text the widget and its children show or tell a screen reader. The
// text typed into line edits is the user's own (a name, a path).
void collectWidgets(QList<Seen>& seen, QWidget* root)
{
    // findChildren goes through the whole tree, hidden widgets included, so pages that are not in
    // front are collected too.
    QList<QWidget*> widgets { root };
    widgets += root->findChildren<QWidget*>();
    for (QWidget* widget : std::as_const(widgets)) {
        // The tab bar's scroll buttons are Qt's own, with Qt's own translations.
        if (qobject_cast<QTabBar*>(widget->parentWidget()))
            continue;
        const QString where = QString::fromLatin1(widget->metaObject()->className()) + u'#' + widget->objectName();
        if (widget->isWindow())
            addText(seen, where + u" (title)"_s, widget->windowTitle());
        addText(seen, where + u" (tooltip)"_s, widget->toolTip());
        addText(seen, where + u" (accessible name)"_s, widget->accessibleName());
        addText(seen, where + u" (accessible description)"_s, widget->accessibleDescription());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Rich text is checked as shown, since tag names such as "b" or "href" are letters and
            // would count as words. AutoText labels are judged as Qt does it, with
            // mightBeRichText.
            const bool rich = label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            addText(seen, where, rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            addText(seen, where, button->text());
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            addText(seen, where + u" (placeholder)"_s, field->placeholderText());
        } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                addText(seen, where + u" tab %1"_s.arg(i), tabs->tabText(i));
                addText(seen, where + u" tab %1 (tooltip)"_s.arg(i), tabs->tabToolTip(i));
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // The model rather than the current text, so that every choice in the list is seen.
            collectModel(seen, where, combo->model());
        } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            if (view->model())
                collectModel(seen, where, view->model());
        } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
            collectActions(seen, where, bar->actions());
        }
    }
}

} // namespace

class TestPseudoTranslation : public QObject
{
    Q_OBJECT

    QTranslator m_pseudo;
    std::unique_ptr<TunnelManager> m_manager;
    // The words allowed outside markers: set afresh in init(), then extended by each tunnel added
    // and by cloudflared's output.
    QStringList m_data;

    // Adds and saves a tunnel and records its name and hostname as data. The script is tied to the
    // token, so tunnels can behave differently in one run; an empty script sets none.
    QUuid addTunnel(const QString& name, const QString& hostname, const QString& token, const QString& script)
    {
        TunnelConfig tunnel { QUuid::createUuid(), name, hostname, false };
        if (!script.isEmpty())
            FakeCloudflared::useScriptForToken(token, script);
        expectWritten(WaitForSave::add(*m_manager, tunnel, token));
        m_data << name;
        if (!hostname.isEmpty())
            m_data << hostname;
        return tunnel.id;
    }

    // Fails with every text that shows words outside markers.
    void verifyAllMarked(const QList<Seen>& seen)
    {
        QStringList bare;
        for (const Seen& item : seen) {
            if (hasWords(unmarked(item.text, m_data)))
                bare.append(item.where + u": \""_s + item.text + u'"');
        }
        QVERIFY2(bare.isEmpty(), qPrintable(u"texts outside tr():\n"_s + bare.join(u'\n')));
        // Guards against passing because nothing was collected.
        QVERIFY(!seen.isEmpty());
    }

    QList<Seen> trayTexts(TrayController& controller)
    {
        QList<Seen> seen;
        QMenu* menu = controller.menu();
        // popup() emits aboutToShow, so whatever is filled in at that moment is there to be read,
        // as it would be for the user.
        menu->popup(QPoint(40, 40));
        collectActions(seen, u"tray menu"_s, menu->actions());
        menu->hide();
        addText(seen, u"tray tooltip"_s, controller.toolTipText());
        addText(seen, u"tray icon tooltip"_s, controller.trayIcon()->toolTip());
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_pseudo.load(QStringLiteral(PIPEWICK_PSEUDO_QM)), PIPEWICK_PSEUDO_QM);
        // Before any window or menu is made, as texts are translated when tr() runs. The
        // translator is a member because it has to live as long as it is installed.
        QVERIFY(QCoreApplication::installTranslator(&m_pseudo));
    }

    void init()
    {
        m_manager = ManagerFixture::make();
        m_data = QStringList { FakeCloudflared::path(), missingPath, QCoreApplication::applicationVersion() };
    }

    void cleanup()
    {
        // The windows and the tray controller of a test refer to this manager; they are locals of
        // the test and gone by now.
        QVERIFY(ManagerFixture::tearDown(*m_manager));
        m_manager.reset();
    }

    void withoutTunnels()
    {
        WindowPresenter windows(*m_manager);
        TrayAvailability tray;
        TrayController controller(*m_manager, tray, &windows);
        windows.setTunnelsMenu(controller.menu());
        QList<Seen> seen = trayTexts(controller);
        windows.showSettings();
        collectWidgets(seen, windows.settingsWindow());
        windows.showLogs();
        collectWidgets(seen, windows.logsWindow());
        verifyAllMarked(seen);
    }

    void withTunnelsInEveryState()
    {
        // One tunnel for each case: never started, connected, failed for want of a token, and
        // failed by an error from cloudflared with exit 1.
        const QUuid stopped = addTunnel(u"Alpha Staging"_s, QString(), u"eyJalpha"_s, QString());
        const QUuid connected = addTunnel(u"Bravo Prod"_s, u"bravo.example.com"_s, u"eyJbravo"_s, QString());
        const QUuid noToken = addTunnel(u"Charlie"_s, QString(), QString(), QString());
        const QUuid failed = addTunnel(u"Delta"_s, QString(), u"eyJdelta"_s, u"print "_s + errorLine + u"\nexit 1\n"_s);
        Q_UNUSED(stopped);
        m_manager->start(connected);
        m_manager->start(noToken);
        m_manager->start(failed);
        QTRY_COMPARE(m_manager->state(connected).kind(), TunnelState::Kind::Connected);
        QTRY_COMPARE(m_manager->state(failed).kind(), TunnelState::Kind::Failed);
        QCOMPARE(m_manager->state(noToken).kind(), TunnelState::Kind::Failed);
        // The bare message is registered beside the whole line, for places that show the error
        // without its timestamp and fields.
        m_data << cloudflaredError;
        // Only after the states have settled, so that the logs already hold the lines the windows
        // will show. Lines skipped below stay unregistered and have to carry markers themselves.
        for (TunnelRunner* runner : m_manager->runners()) {
            for (const QString& line : runner->log().lines()) {
                // cloudflared's lines are data; Pipewick's own start with a glyph.
                if (line.startsWith(u'\u25B6') || line.startsWith(u'\u25A0') || line.startsWith(u'\u2716')
                    || line.startsWith(u'\u21BB'))
                    continue;
                m_data << line;
            }
        }

        WindowPresenter windows(*m_manager);
        TrayAvailability tray;
        TrayController controller(*m_manager, tray, &windows);
        windows.setTunnelsMenu(controller.menu());
        QList<Seen> seen = trayTexts(controller);
        // Asked for directly, since one set of tunnels gives the icon only one overall status at a
        // time.
        for (OverallStatus status :
            { OverallStatus::Idle, OverallStatus::Connecting, OverallStatus::Connected, OverallStatus::Problem })
            addText(seen, u"tray icon description"_s, StatusIcon::accessibleDescription(status));

        windows.showSettings();
        auto* settings = qobject_cast<SettingsView*>(windows.settingsWindow()->centralWidget());
        QVERIFY(settings);
        TunnelsSettingsView* list = settings->tunnelsView();
        // What the window shows can depend on the selected tunnel and its state, so the texts are
        // collected again for each selection.
        for (const QUuid& id : { stopped, connected, noToken, failed }) {
            list->setSelection(id);
            collectWidgets(seen, windows.settingsWindow());
        }
        list->setSelection(std::nullopt);
        collectWidgets(seen, windows.settingsWindow());
        list->addTunnel();
        collectWidgets(seen, windows.settingsWindow());
        // This tab stays in front for the last collection below, after the path has changed.
        settings->tabs()->setCurrentIndex(1);
        collectWidgets(seen, windows.settingsWindow());

        windows.showLogs();
        auto* logs = qobject_cast<LogView*>(windows.logsWindow()->centralWidget());
        QVERIFY(logs);
        for (const QUuid& id : { stopped, connected, noToken, failed }) {
            logs->setSelection(id);
            collectWidgets(seen, windows.logsWindow());
        }

        // cloudflared gone: the menu's warning and the General tab's status.
        expectWritten(m_manager->preferences().setCloudflaredPath(missingPath));
        seen += trayTexts(controller);
        collectWidgets(seen, windows.settingsWindow());
        // Checked once at the end, so a single failure lists the bare texts of the tray and of
        // both windows.
        verifyAllMarked(seen);
    }
};

PIPEWICK_TEST_MAIN_GUI(TestPseudoTranslation)
#include "TestPseudoTranslation.moc"
