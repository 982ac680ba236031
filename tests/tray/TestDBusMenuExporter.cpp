// The menu protocol as a panel hears it: a QMenu served on a private bus, and
// a panel on a connection of its own that asks and listens.

#include "PrivateBus.h"
#include "TestMain.h"
#include "tray/DBusMenuExporter.h"
#include "tray/DBusMenuTypes.h"
#include "tray/StatusMenu.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString menuService = u"org.example.PipewickMenu"_s;
const QString menuPath = u"/MenuBar"_s;
const QString menuInterface = u"com.canonical.dbusmenu"_s;

QDBusConnection panelBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"panel"_s);
}

// A call as the panel makes it; the menu lives in this process, so the wait
// keeps the event loop running.
QDBusMessage callMenu(const QString& method, const QVariantList& args, const QString& path = menuPath)
{
    QDBusMessage call = QDBusMessage::createMethodCall(menuService, path, menuInterface, method);
    call.setArguments(args);
    return panelBus().call(call, QDBus::BlockWithGui, 10000);
}

// A menu of its own test, served at a path of its own.
struct ExportedMenu
{
    explicit ExportedMenu(const QString& objectPath)
        : path(objectPath)
    {
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"menu"_s)
            .registerObject(path, &exporter, QDBusConnection::ExportScriptableContents);
    }
    ~ExportedMenu() { QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"menu"_s).unregisterObject(path); }

    QDBusMessage getLayout(const QStringList& names) { return callMenu(u"GetLayout"_s, { 0, -1, names }, path); }

    QString path;
    QMenu menu;
    DBusMenuExporter exporter { &menu };
};

} // namespace

// What the panel hears from one menu, in order.
class MenuListener : public QObject
{
    Q_OBJECT

public:
    explicit MenuListener(const QString& path)
    {
        for (const QString& name : { u"LayoutUpdated"_s, u"ItemsPropertiesUpdated"_s })
            panelBus().connect(menuService, path, menuInterface, name, this, SLOT(heard(QDBusMessage)));
    }

    QStringList names() const
    {
        QStringList result;
        for (const QDBusMessage& message : messages)
            result.append(message.member());
        return result;
    }

    // The items of the first ItemsPropertiesUpdated, by id.
    QHash<int, QVariantMap> updatedItems() const
    {
        QHash<int, QVariantMap> items;
        for (const QDBusMessage& message : messages) {
            if (message.member() != u"ItemsPropertiesUpdated"_s)
                continue;
            const auto updated
                = qdbus_cast<QList<DBusMenuTypes::ItemProperties>>(message.arguments().value(0).value<QDBusArgument>());
            for (const DBusMenuTypes::ItemProperties& item : updated)
                items.insert(item.id, item.properties);
            break;
        }
        return items;
    }

    QList<QDBusMessage> messages;

public Q_SLOTS:
    void heard(const QDBusMessage& message) { messages.append(message); }
};

class TestDBusMenuExporter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateBus::sessionBusIsPrivate)
            QSKIP("dbus-daemon did not start a private bus");
        m_plain = m_menu.addAction(u"Start All"_s);
        m_disabled = m_menu.addAction(u"Open example.com"_s);
        m_disabled->setEnabled(false);
        m_separator = m_menu.addSeparator();
        m_exporter = std::make_unique<DBusMenuExporter>(&m_menu);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"menu"_s);
        QVERIFY(bus.registerObject(menuPath, m_exporter.get(),
            QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(menuService));
        // The panel learns the ids from the layout first, as a panel does.
        QCOMPARE(callMenu(u"GetLayout"_s, { 0, -1, QStringList() }).type(), QDBusMessage::ReplyMessage);
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"panel"_s);
        QDBusConnection::disconnectFromBus(u"menu"_s);
    }

    void everyPropertyQuestionIsAnsweredAtOnce_data()
    {
        QTest::addColumn<QString>("item"); // "root", "plain", "disabled", "separator" or "unknown"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value"); // when answered
        QTest::addColumn<QString>("error"); // the error's name otherwise
        const QString invalidArgs = u"org.freedesktop.DBus.Error.InvalidArgs"_s;
        QTest::newRow("a label it has") << u"plain"_s << u"label"_s << QVariant(u"Start All"_s) << QString();
        QTest::newRow("enabled, left out") << u"plain"_s << u"enabled"_s << QVariant(true) << QString();
        QTest::newRow("enabled, said") << u"disabled"_s << u"enabled"_s << QVariant(false) << QString();
        QTest::newRow("visible, left out") << u"plain"_s << u"visible"_s << QVariant(true) << QString();
        QTest::newRow("type, left out") << u"plain"_s << u"type"_s << QVariant(u"standard"_s) << QString();
        QTest::newRow("type, said") << u"separator"_s << u"type"_s << QVariant(u"separator"_s) << QString();
        QTest::newRow("toggle-state, left out") << u"plain"_s << u"toggle-state"_s << QVariant(-1) << QString();
        QTest::newRow("label of the root") << u"root"_s << u"label"_s << QVariant(QString()) << QString();
        QTest::newRow("enabled of the root") << u"root"_s << u"enabled"_s << QVariant(true) << QString();
        QTest::newRow("children of the root")
            << u"root"_s << u"children-display"_s << QVariant(u"submenu"_s) << QString();
        QTest::newRow("an unknown id") << u"unknown"_s << u"label"_s << QVariant() << invalidArgs;
        QTest::newRow("an unknown property") << u"plain"_s << u"colour"_s << QVariant() << invalidArgs;
    }

    void everyPropertyQuestionIsAnsweredAtOnce()
    {
        QFETCH(QString, item);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        const QHash<QString, int> ids = {
            { u"root"_s, 0 },
            { u"plain"_s, m_exporter->idOf(m_plain) },
            { u"disabled"_s, m_exporter->idOf(m_disabled) },
            { u"separator"_s, m_exporter->idOf(m_separator) },
            { u"unknown"_s, 4711 },
        };
        QVERIFY(ids.value(item) >= 0);
        const QDBusMessage reply = callMenu(u"GetProperty"_s, { ids.value(item), name });
        if (error.isEmpty()) {
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QCOMPARE(reply.arguments().value(0).value<QDBusVariant>().variant(), value);
        } else {
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(reply.errorName(), error);
        }
    }

    void aShortcutLeftOutIsAnEmptyList()
    {
        const QDBusMessage reply = callMenu(u"GetProperty"_s, { m_exporter->idOf(m_plain), u"shortcut"_s });
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        const auto keys = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QCOMPARE(keys.currentSignature(), u"aas"_s);
        QVERIFY(qdbus_cast<QList<QStringList>>(keys).isEmpty());
    }

    // A row that comes in the same turn as another's label changes: the
    // label goes out too, before the new layout, for a panel that re-reads
    // only the type and submenu of the rows it has.
    void aLabelChangedAsARowComesIsSentWithTheNewLayout()
    {
        ExportedMenu exported(u"/SameTurn"_s);
        QAction* alpha = exported.menu.addAction(u"Alpha\nConnecting\u2026"_s);
        QAction* beta = exported.menu.addAction(u"Beta\nStopped"_s);
        QCOMPARE(exported.getLayout({}).type(), QDBusMessage::ReplyMessage);
        MenuListener listener(exported.path);

        alpha->setText(u"Alpha\nConnected (1 connection)"_s);
        exported.menu.insertAction(beta, new QAction(u"Open alpha.example.com"_s, &exported.menu));
        QTRY_VERIFY(listener.names().contains(u"LayoutUpdated"_s));
        QCOMPARE(listener.names(), QStringList({ u"ItemsPropertiesUpdated"_s, u"LayoutUpdated"_s }));
        const QHash<int, QVariantMap> updated = listener.updatedItems();
        QCOMPARE(updated.keys(), QList<int> { exported.exporter.detailIdOf(alpha) });
        QCOMPARE(updated.value(exported.exporter.detailIdOf(alpha)),
            QVariantMap({ { u"label"_s, u"    Connected (1 connection)"_s } }));
    }

    // Panels size each row for one line: a two-line item goes out as its
    // first line, and below it the second on a disabled row one step in.
    void twoLineItemsGoOutAsTwoRowsOfOneLine()
    {
        ExportedMenu exported(u"/TwoLines"_s);
        QAction* alpha = exported.menu.addAction(u"Alpha\nStopped \u00B7 R&&D"_s);
        QAction* open = exported.menu.addAction(u"Open alpha.example.com"_s);
        open->setProperty(StatusMenu::indentationProperty, 1);
        open->setVisible(false);
        exported.menu.addAction(u"Stop All"_s);
        QSignalSpy picked(alpha, &QAction::triggered);

        const auto rows = [&exported] {
            const QDBusMessage reply = exported.getLayout({});
            const auto layout = qdbus_cast<DBusMenuTypes::Layout>(reply.arguments().value(1).value<QDBusArgument>());
            QStringList result;
            for (const DBusMenuTypes::Layout& child : layout.children) {
                const QVariantMap& p = child.properties;
                result.append(p.value(u"label"_s).toString() + (p.contains(u"icon-data"_s) ? u" [icon]"_s : u""_s)
                    + (p.value(u"enabled"_s, true).toBool() ? u""_s : u" [off]"_s)
                    + (p.value(u"visible"_s, true).toBool() ? u""_s : u" [hidden]"_s));
            }
            return result;
        };
        QCOMPARE(rows(),
            QStringList({ u"Alpha"_s, u"    Stopped \u00B7 R&D [icon] [off]"_s,
                u"    Open alpha.example.com [icon] [off] [hidden]"_s, u"Stop All"_s }));
        const int detail = exported.exporter.detailIdOf(alpha);
        QVERIFY(detail > 0 && detail != exported.exporter.idOf(alpha));
        const QDBusMessage enabled = callMenu(u"GetProperty"_s, { detail, u"enabled"_s }, exported.path);
        QCOMPARE(enabled.arguments().value(0).value<QDBusVariant>().variant(), QVariant(false));
        // The detail row is a row the panel may name like any other; a click
        // on it picks nothing.
        const QDBusMessage shown
            = callMenu(u"AboutToShowGroup"_s, { QVariant::fromValue(QList<int> { detail }) }, exported.path);
        QVERIFY2(shown.type() == QDBusMessage::ReplyMessage, qPrintable(shown.errorMessage()));
        QVERIFY(qdbus_cast<QList<int>>(shown.arguments().value(1).value<QDBusArgument>()).isEmpty());
        callMenu(u"Event"_s, { detail, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u }, exported.path);
        QCoreApplication::processEvents();
        QCOMPARE(picked.count(), 0);

        // Both rows hide and show with their item, in place.
        MenuListener listener(exported.path);
        alpha->setVisible(false);
        QTRY_COMPARE(listener.names(), QStringList { u"ItemsPropertiesUpdated"_s });
        const QHash<int, QVariantMap> hidden = listener.updatedItems();
        QCOMPARE(hidden.value(exported.exporter.idOf(alpha)).value(u"visible"_s), QVariant(false));
        QCOMPARE(hidden.value(detail), QVariantMap({ { u"visible"_s, false } }));
        alpha->setVisible(true);

        // A second line that goes or comes changes the rows.
        listener.messages.clear();
        alpha->setText(u"Alpha"_s);
        QTRY_VERIFY(listener.names().contains(u"LayoutUpdated"_s));
        QCOMPARE(
            rows(), QStringList({ u"Alpha"_s, u"    Open alpha.example.com [icon] [off] [hidden]"_s, u"Stop All"_s }));
        QCOMPARE(callMenu(u"GetProperty"_s, { detail, u"label"_s }, exported.path).type(), QDBusMessage::ErrorMessage);
        listener.messages.clear();
        alpha->setText(u"Alpha\nConnecting\u2026"_s);
        QTRY_VERIFY(listener.names().contains(u"LayoutUpdated"_s));
        QCOMPARE(rows().value(1), u"    Connecting\u2026 [icon] [off]"_s);
        QCOMPARE(exported.exporter.detailIdOf(alpha), detail);
    }

    // A panel that read two properties has not been told the others: a later
    // update carries them.
    void aPartialReadLeavesTheOtherPropertiesToSend()
    {
        ExportedMenu exported(u"/Partial"_s);
        QAction* alpha = exported.menu.addAction(u"Alpha"_s);
        QCOMPARE(exported.getLayout({ u"type"_s, u"children-display"_s }).type(), QDBusMessage::ReplyMessage);
        MenuListener listener(exported.path);

        alpha->setEnabled(false);
        QTRY_COMPARE(listener.names(), QStringList { u"ItemsPropertiesUpdated"_s });
        QCOMPARE(listener.updatedItems().value(exported.exporter.idOf(alpha)),
            QVariantMap({ { u"label"_s, u"Alpha"_s }, { u"enabled"_s, false } }));
    }

    // A change still to be announced goes out to every reader even when one
    // of them (a second panel, another host) read the layout in between: what
    // one was answered, the others were not told.
    void aChangeReadByOneReaderIsStillAnnounced()
    {
        ExportedMenu exported(u"/TwoReaders"_s);
        QAction* header = exported.menu.addAction(u"Pipewick \u00b7 4/5 connected"_s);
        QCOMPARE(exported.getLayout({}).type(), QDBusMessage::ReplyMessage);
        MenuListener listener(exported.path);

        header->setText(u"Pipewick \u00b7 3/5 connected"_s);
        DBusMenuTypes::Layout layout;
        exported.exporter.GetLayout(0, -1, {}, layout); // before the change goes out
        QCOMPARE(layout.children.value(0).properties.value(u"label"_s).toString(), header->text());
        QTRY_COMPARE(listener.names(), QStringList { u"ItemsPropertiesUpdated"_s });
        QCOMPARE(
            listener.updatedItems().value(exported.exporter.idOf(header)).value(u"label"_s).toString(), header->text());
    }

private:
    QMenu m_menu;
    QAction* m_plain = nullptr;
    QAction* m_disabled = nullptr;
    QAction* m_separator = nullptr;
    std::unique_ptr<DBusMenuExporter> m_exporter;
};

PIPEWICK_TEST_MAIN_PRIVATE_BUS(TestDBusMenuExporter)

#include "TestDBusMenuExporter.moc"
