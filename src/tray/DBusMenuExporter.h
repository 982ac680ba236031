#pragma once

#include "tray/DBusMenuTypes.h"

#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <optional>

class QAction;
class QMenu;

// Serves a QMenu over D-Bus (com.canonical.dbusmenu), for a panel that draws
// the tray icon's menu itself. The QMenu stays the one description of the
// menu: the exporter follows its actions and sends what changed, merged once
// per turn of the event loop (the properties that changed of the items the
// panel has, and a new layout when items came or went).
//
// Panels size every row for one line of text (Plasma then draws a second
// line over the next row, LXQt joins both lines with a space), so an action
// whose text holds two lines goes out as two rows: the first line on the
// action's own row, the second on a disabled row of its own below it, one
// step in. Indentation travels as leading spaces in the label: the protocol
// has no word for it.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(QMenu* menu, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // What an action looks like to the panel: its own row, and the row of
    // its second line where its text has one.
    static QVariantMap properties(const QAction* action);
    static std::optional<QVariantMap> detailProperties(const QAction* action);
    // The leading spaces of a label `steps` steps in.
    static QString indentation(int steps);
    // A QMenu text as a menu label: '&' mnemonics become '_' ones.
    static QString label(const QString& text);
    // A shortcut as the key names the menu protocol expects, for example
    // {"Control", "comma"}; empty when there is none.
    static QStringList shortcutKeys(const QKeySequence& shortcut);
    // What an item has when it does not say: the protocol's defaults, by name;
    // none for a name the protocol does not know.
    static std::optional<QVariant> defaultProperty(const QString& name);

    // How many signals went out so far (for tests and the benchmark).
    int layoutUpdateCount() const { return m_layoutUpdates; }
    int propertyUpdateCount() const { return m_propertyUpdates; }
    int idOf(const QAction* action) const { return m_ids.value(action, -1); }
    // The id of the row of an action's second line; -1 while it has none.
    int detailIdOf(const QAction* action) const { return m_detailIds.value(action, -1); }

public Q_SLOTS:
    Q_SCRIPTABLE uint GetLayout(
        int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuTypes::Layout& layout);
    Q_SCRIPTABLE QList<DBusMenuTypes::ItemProperties> GetGroupProperties(
        const QList<int>& ids, const QStringList& propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
    Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    Q_SCRIPTABLE QList<int> EventGroup(const QList<DBusMenuTypes::Event>& events);
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    // A panel is about to show the menu: whoever fills the QMenu brings it
    // up to date now (connected directly), so that the answer can say
    // whether it changed and the changes go out before it.
    void updateWanted();

    Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<DBusMenuTypes::ItemProperties>& updatedProps,
        const QList<DBusMenuTypes::RemovedProperties>& removedProps);
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QMenu* menu);
    int idFor(QAction* action);
    int detailIdFor(QAction* action);
    QMenu* menuOf(int id) const;
    // The properties of the root (id 0) or of an action; none for an id
    // nothing has.
    std::optional<QVariantMap> propertiesOf(int id) const;
    DBusMenuTypes::Layout layoutOf(int id, QMenu* menu, int depth, const QStringList& names);
    static QVariantMap filtered(const QVariantMap& properties, const QStringList& names);
    // Notes what the panel now knows of an item: the properties it asked for
    // (all when `names` is empty), the others as it knew them before.
    void remember(int id, const QVariantMap& properties, const QStringList& names);
    bool handleEvent(int id, const QString& eventId);
    void scheduleFlush();
    void flush();
    // Asks for the update and sends what changed at once; true when anything did.
    bool bringUpToDate();

    QPointer<QMenu> m_menu;
    QHash<const QAction*, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    // The rows of second lines, and whose they are.
    QHash<const QAction*, int> m_detailIds;
    QHash<int, QPointer<QAction>> m_detailOwners;
    // The actions the panel last got a layout with a second-line row for.
    QSet<const QAction*> m_laidOutWithDetail;
    // What the panel was last told of each item, so an update carries only
    // changes; an item missing here is one the panel has not seen.
    QHash<int, QVariantMap> m_sent;
    QSet<int> m_dirty;
    QSet<QMenu*> m_watched;
    bool m_layoutDirty = false;
    uint m_revision = 1;
    int m_nextId = 1;
    int m_layoutUpdates = 0;
    int m_propertyUpdates = 0;
    QTimer m_flushTimer;
};
