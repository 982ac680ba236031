/*
 * Answers a panel's menu calls from the actions of a QMenu and signals what changes afterwards.
 * Reading the layout gives the actions ids and records in m_sent what the panel was told; the
 * event filter then marks changed items in m_dirty. A timer merges these marks into one flush(),
 * which compares the dirty items with m_sent, emits the differences, and raises the layout
 * revision when rows came or went. An item without an entry in m_sent causes no property signal,
 * since its values travel with the next read. When a panel is about to open the menu, the same
 * flush runs at once, ahead of the answer.
 */
#include "tray/DBusMenuExporter.h"

#include "tray/StatusMenu.h"

#include <QAction>
#include <QActionEvent>
#include <QBuffer>
#include <QDBusError>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <algorithm>

namespace {

// The icon column of GTK and Qt panel menus.
constexpr int iconSide = 16;

QByteArray png(const QIcon& icon)
{
    // Icons shared between items (the dots of one colour) are encoded once.
    static QHash<qint64, QByteArray> encoded;
    if (auto found = encoded.constFind(icon.cacheKey()); found != encoded.constEnd())
        return *found;
    // A miss that finds 65 entries empties the whole cache, so icons built anew over and over,
    // each with its own cache key, cannot pile up.
    if (encoded.size() > 64)
        encoded.clear();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(QSize(iconSide, iconSide)).toImage().save(&buffer, "PNG");
    encoded.insert(icon.cacheKey(), bytes);
    return bytes;
}

// A transparent icon: GTK moves the label of an item with an icon to the
// right of the icon column, so an indented item without one would stand left
// of the items it belongs to.
QByteArray blankPng()
{
    static const QByteArray bytes = [] {
        QImage image(iconSide, iconSide, QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels, so without the fill the icon could show noise.
        image.fill(Qt::transparent);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return data;
    }();
    return bytes;
}

// How many steps an action stands in (StatusMenu's indentation).
int stepsOf(const QAction* action)
{
    // An action without the property yields an invalid variant, which reads as 0; a negative value
    // counts as 0 too.
    return std::max(0, action->property(StatusMenu::indentationProperty).toInt());
}

// Where the second line of an action's text begins; -1 for one line.
qsizetype secondLineOf(const QAction* action)
{
    // A separator counts as one line whatever its text, so it gets no detail row.
    if (action->isSeparator())
        return -1;
    const qsizetype lineBreak = action->text().indexOf(u'\n');
    // For "Sync\n3 files" the break is at 4 and the result is 5: the first line is left(5 - 1),
    // the second mid(5). A text that ends in a line break still counts as having a second line, an
    // empty one.
    return lineBreak < 0 ? -1 : lineBreak + 1;
}

// Gives the key names in the X keysym spelling, with letters in lower case. The range checks rest
// on Qt numbering letters, digits and function keys consecutively: Key_C is 2 past Key_A, which
// gives "c".
QString keyName(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Comma:
        return QStringLiteral("comma");
    case Qt::Key_Period:
        return QStringLiteral("period");
    case Qt::Key_Slash:
        return QStringLiteral("slash");
    case Qt::Key_Minus:
        return QStringLiteral("minus");
    case Qt::Key_Plus:
        return QStringLiteral("plus");
    case Qt::Key_Equal:
        return QStringLiteral("equal");
    case Qt::Key_Semicolon:
        return QStringLiteral("semicolon");
    case Qt::Key_Space:
        return QStringLiteral("space");
    case Qt::Key_Return:
        return QStringLiteral("Return");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    default:
        break;
    }
    // Other keys go by Qt's portable name, which does not change with the user's language.
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

} // namespace

// A null menu is accepted: the root then has no children.
DBusMenuExporter::DBusMenuExporter(QMenu* menu, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
{
    DBusMenuTypes::registerTypes();
    // With a zero interval the timer fires once control is back in the event loop, so several
    // changes made in one go share one flush.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &DBusMenuExporter::flush);
    if (menu)
        watch(menu);
}

DBusMenuExporter::~DBusMenuExporter()
{
    // These are plain pointers, but the destroyed handler set in watch() takes out a menu that
    // dies first, so the ones left here still exist.
    for (QMenu* menu : std::as_const(m_watched))
        menu->removeEventFilter(this);
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Walks the text once: "Save && _quit &now" becomes "Save & __quit _now". An underscore is doubled
// because a single one would mark a mnemonic for the panel.
QString DBusMenuExporter::label(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                result += u'&';
                // Skips the second half of "&&", which would otherwise be read as a mnemonic mark
                // of its own.
                ++i;
            } else {
                result += u'_';
            }
        } else if (c == u'_') {
            result += QStringLiteral("__");
        } else {
            result += c;
        }
    }
    return result;
}

QStringList DBusMenuExporter::shortcutKeys(const QKeySequence& shortcut)
{
    if (shortcut.isEmpty())
        return {};
    // Only the first chord of a sequence is sent: "Ctrl+K, Ctrl+C" gives {"Control", "k"}.
    const QKeyCombination combination = shortcut[0];
    QStringList keys;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        keys << QStringLiteral("Control");
    if (modifiers & Qt::AltModifier)
        keys << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        keys << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        keys << QStringLiteral("Super");
    keys << keyName(combination.key());
    return keys;
}

// Visibility and enabled state are written only when false, and icon, shortcut and submenu only
// when there is one. A missing key therefore means the default, and flush() reports a key that
// disappears as removed.
QVariantMap DBusMenuExporter::properties(const QAction* action)
{
    QVariantMap properties;
    if (!action->isVisible())
        properties.insert(QStringLiteral("visible"), false);
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    const qsizetype secondLine = secondLineOf(action);
    const int steps = stepsOf(action);
    // With one step of indentation "Sync\n3 files" becomes four spaces and "Sync"; the rest goes
    // to detailProperties().
    properties.insert(QStringLiteral("label"),
        indentation(steps) + label(secondLine < 0 ? action->text() : action->text().left(secondLine - 1)));
    if (!action->isEnabled())
        properties.insert(QStringLiteral("enabled"), false);
    // An item's own icon wins; the blank one is only for indented items, so a plain item at the
    // outer level has no icon data.
    if (!action->icon().isNull())
        properties.insert(QStringLiteral("icon-data"), png(action->icon()));
    else if (steps > 0)
        properties.insert(QStringLiteral("icon-data"), blankPng());
    const QStringList keys = shortcutKeys(action->shortcut());
    // The protocol takes a list of chords, each a list of keys; here the outer list holds one.
    if (!keys.isEmpty())
        properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(QList<QStringList> { keys }));
    // The event filter looks for this key in m_sent to tell whether the panel knows the item as a
    // submenu.
    if (action->menu())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
}

// An empty result is how layoutOf(), flush() and the event filter learn that the action has no
// second row. Otherwise the row takes its visibility and indentation from the action.
std::optional<QVariantMap> DBusMenuExporter::detailProperties(const QAction* action)
{
    const qsizetype secondLine = secondLineOf(action);
    if (secondLine < 0)
        return std::nullopt;
    QVariantMap properties;
    if (!action->isVisible())
        properties.insert(QStringLiteral("visible"), false);
    // Further line breaks become spaces, so "A\nB\nC" goes out as the rows "A" and "B C".
    const QString detail = action->text().mid(secondLine).replace(u'\n', u' ');
    properties.insert(QStringLiteral("label"), indentation(stepsOf(action) + 1) + label(detail));
    // Greyed out and never picked, like the menu's header; the empty icon
    // keeps it in the label column on GTK panels too.
    properties.insert(QStringLiteral("enabled"), false);
    properties.insert(QStringLiteral("icon-data"), blankPng());
    return properties;
}

// Four spaces a step, so 2 steps give 8; a negative count gives an empty string.
QString DBusMenuExporter::indentation(int steps)
{
    // About as wide as the step StatusMenu draws (three quarters of a line).
    return QString(qsizetype(std::max(0, steps)) * 4, u' ');
}

// The optional keeps an unknown name apart from a known property whose default is itself empty.
std::optional<QVariant> DBusMenuExporter::defaultProperty(const QString& name)
{
    static const QVariantMap defaults = {
        { QStringLiteral("type"), QStringLiteral("standard") },
        { QStringLiteral("label"), QString() },
        { QStringLiteral("enabled"), true },
        { QStringLiteral("visible"), true },
        { QStringLiteral("icon-name"), QString() },
        { QStringLiteral("icon-data"), QByteArray() },
        { QStringLiteral("accessible-desc"), QString() },
        { QStringLiteral("shortcut"), QVariant::fromValue(QList<QStringList>()) },
        { QStringLiteral("toggle-type"), QString() },
        { QStringLiteral("toggle-state"), -1 },
        { QStringLiteral("children-display"), QString() },
        { QStringLiteral("disposition"), QStringLiteral("normal") },
    };
    auto found = defaults.constFind(name);
    if (found == defaults.constEnd())
        return std::nullopt;
    return *found;
}

void DBusMenuExporter::watch(QMenu* menu)
{
    // A menu already watched is left alone, so it does not collect a second destroyed connection.
    if (m_watched.contains(menu))
        return;
    m_watched.insert(menu);
    menu->installEventFilter(this);
    // By the time destroyed arrives the QMenu part is gone, so the pointer serves only as a key.
    connect(menu, &QObject::destroyed, this, [this, menu] { m_watched.remove(menu); });
}

// Returns the action's id, assigning one on first sight. Numbers start at 1 because 0 is the root,
// and they count up without reuse, so an id a panel still holds for a deleted action finds nothing
// instead of another item. An action taken out of the menu but not deleted keeps its id.
int DBusMenuExporter::idFor(QAction* action)
{
    auto found = m_ids.constFind(action);
    if (found != m_ids.constEnd())
        return *found;
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    // The tables are keyed by address, and a later QAction may be allocated at the same one;
    // without this cleanup it would inherit the old id and state.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        m_ids.remove(action);
        m_actions.remove(id);
        m_sent.remove(id);
        m_dirty.remove(id);
        m_laidOutWithDetail.remove(action);
        if (const auto detail = m_detailIds.constFind(action); detail != m_detailIds.constEnd()) {
            m_detailOwners.remove(*detail);
            m_sent.remove(*detail);
            m_dirty.remove(*detail);
            // Erased last, because the three removals before it read the id through this iterator.
            m_detailIds.erase(detail);
        }
    });
    if (QMenu* submenu = action->menu())
        watch(submenu);
    return id;
}

// Draws from the same counter as idFor(), so the two kinds of id cannot collide. The id stays with
// the action when its second line goes, and a line that comes back reuses it. The cleanup is left
// to the destroyed handler of idFor(), which layoutOf() calls first.
int DBusMenuExporter::detailIdFor(QAction* action)
{
    auto found = m_detailIds.constFind(action);
    if (found != m_detailIds.constEnd())
        return *found;
    const int id = m_nextId++;
    m_detailIds.insert(action, id);
    m_detailOwners.insert(id, action);
    return id;
}

QMenu* DBusMenuExporter::menuOf(int id) const
{
    if (id == 0)
        return m_menu;
    // Detail rows are not in m_actions, so like unknown ids they have no menu.
    const QPointer<QAction> action = m_actions.value(id);
    return action ? action->menu() : nullptr;
}

std::optional<QVariantMap> DBusMenuExporter::propertiesOf(int id) const
{
    if (id == 0)
        return QVariantMap { { QStringLiteral("children-display"), QStringLiteral("submenu") } };
    if (const QPointer<QAction> action = m_actions.value(id))
        return properties(action);
    // A detail id can be known and still yield nothing, when the action's text is back to one
    // line.
    if (const QPointer<QAction> owner = m_detailOwners.value(id))
        return detailProperties(owner);
    return std::nullopt;
}

// A requested name the item lacks is left out, not filled in with its default.
QVariantMap DBusMenuExporter::filtered(const QVariantMap& properties, const QStringList& names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap result;
    for (const QString& name : names) {
        auto found = properties.constFind(name);
        if (found != properties.constEnd())
            result.insert(name, *found);
    }
    return result;
}

void DBusMenuExporter::remember(int id, const QVariantMap& properties, const QStringList& names)
{
    // A change still to be announced goes out to everyone who reads the menu
    // (a second panel, another host), not only to the one that asked now.
    if (m_dirty.contains(id) && m_sent.contains(id))
        return;
    // A full read replaces the record and settles the item: the panel now has its current values,
    // so nothing is left to announce.
    if (names.isEmpty()) {
        m_sent.insert(id, properties);
        m_dirty.remove(id);
        return;
    }
    // After a partial read the item may stay dirty, as the panel has only some values. Properties
    // it has not been told of differ from the record and go out if the item is flushed.
    QVariantMap& known = m_sent[id];
    for (const QString& name : names) {
        auto found = properties.constFind(name);
        if (found != properties.constEnd())
            known.insert(name, *found);
        else
            known.remove(name);
    }
}

// Builds the row for `id` and recurses into its submenus. A depth of 0 stops at the row itself, 1
// adds its direct children, and a negative depth has no limit. Only the root's properties are set
// here; a child's are filled in by the loop that made the call.
DBusMenuTypes::Layout DBusMenuExporter::layoutOf(int id, QMenu* menu, int depth, const QStringList& names)
{
    DBusMenuTypes::Layout layout;
    layout.id = id;
    if (id == 0)
        layout.properties = *propertiesOf(0);
    if (!menu || depth == 0)
        return layout;
    const QList<QAction*> actions = menu->actions();
    layout.children.reserve(actions.size());
    for (QAction* action : actions) {
        const int childId = idFor(action);
        const QVariantMap properties = DBusMenuExporter::properties(action);
        remember(childId, properties, names);
        // A limited depth counts down, 2 to 1 to 0, while an unlimited one stays at -1.
        DBusMenuTypes::Layout child = layoutOf(childId, action->menu(), depth < 0 ? -1 : depth - 1, names);
        child.properties = filtered(properties, names);
        layout.children.append(std::move(child));
        // The second line becomes a sibling right after its action, not a child, so the action
        // itself does not turn into a submenu.
        if (const std::optional<QVariantMap> detail = detailProperties(action)) {
            DBusMenuTypes::Layout row;
            row.id = detailIdFor(action);
            remember(row.id, *detail, names);
            row.properties = filtered(*detail, names);
            layout.children.append(std::move(row));
            // The event filter compares this record with the action's current text to notice a
            // second line that came or went.
            m_laidOutWithDetail.insert(action);
        } else {
            m_laidOutWithDetail.remove(action);
        }
    }
    return layout;
}

uint DBusMenuExporter::GetLayout(
    int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuTypes::Layout& layout)
{
    // An unknown id has no menu and yields a layout without children, not an error.
    layout = layoutOf(parentId, menuOf(parentId), recursionDepth, propertyNames);
    return m_revision;
}

QList<DBusMenuTypes::ItemProperties> DBusMenuExporter::GetGroupProperties(
    const QList<int>& ids, const QStringList& propertyNames)
{
    QList<DBusMenuTypes::ItemProperties> result;
    for (int id : ids) {
        // The root and unknown ids are skipped, so the answer can be shorter than the list asked
        // for; each entry carries its own id.
        const std::optional<QVariantMap> properties = id == 0 ? std::nullopt : propertiesOf(id);
        if (!properties)
            continue;
        remember(id, *properties, propertyNames);
        result.append({ id, filtered(*properties, propertyNames) });
    }
    return result;
}

// Does not call remember(): a single value read this way leaves the record in m_sent as it was.
QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name)
{
    // Every question gets its answer at once: a value, the protocol's default
    // for what an item leaves out, or an error (an empty variant would not
    // even go on the wire, and the caller would wait for its timeout).
    const std::optional<QVariantMap> itemProperties = propertiesOf(id);
    const std::optional<QVariant> fallback = defaultProperty(name);
    if (itemProperties && itemProperties->contains(name))
        return QDBusVariant(itemProperties->value(name));
    if (itemProperties && fallback)
        return QDBusVariant(*fallback);
    // An error reply is possible only while a D-Bus call is being served; a direct caller gets the
    // empty string below.
    if (calledFromDBus()) {
        if (!itemProperties)
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu item has the id %1.").arg(id));
        else
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Menu items have no property “%1”.").arg(name));
    }
    return QDBusVariant(QString());
}

// The result says whether the id is known, not whether the event did anything: an unknown event
// name on a known id still returns true.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId)
{
    if (id == 0 || m_actions.value(id) || m_detailOwners.value(id)) {
        QMenu* menu = menuOf(id);
        // The panel's menu opening and closing count as this menu's, so
        // whoever follows the QMenu learns of them.
        if (eventId == QLatin1String("opened") && menu)
            QMetaObject::invokeMethod(menu, "aboutToShow", Qt::QueuedConnection);
        else if (eventId == QLatin1String("closed") && menu)
            QMetaObject::invokeMethod(menu, "aboutToHide", Qt::QueuedConnection);
        else if (eventId == QLatin1String("clicked") && id != 0) {
            // After the reply: the action may rebuild this very menu.
            QPointer<QAction> action = m_actions.value(id);
            // The call is queued on the exporter, so it is dropped if the exporter goes first. For
            // a detail row the pointer is null and the click does nothing.
            QMetaObject::invokeMethod(
                this,
                [action] {
                    // Tested when the call runs, since the action may have been deleted or
                    // disabled after the click was queued.
                    if (action && action->isEnabled())
                        action->trigger();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    return false;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    handleEvent(id, eventId);
}

// Handles the events in the order given and returns the ids nothing has.
QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuTypes::Event>& events)
{
    QList<int> errors;
    for (const DBusMenuTypes::Event& event : events) {
        if (!handleEvent(event.id, event.eventId))
            errors.append(event.id);
    }
    return errors;
}

// The id plays no part: opening a submenu brings the whole menu up to date as well.
bool DBusMenuExporter::AboutToShow(int)
{
    // Texts change without a state change (a countdown, the latest error),
    // and a panel may keep what it read long ago: each opening is current.
    return bringUpToDate();
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    QList<int> updatesNeeded;
    for (int id : ids) {
        if (id != 0 && !m_actions.value(id) && !m_detailOwners.value(id))
            idErrors.append(id);
    }
    // With ids {0, 7} and 7 unknown, one error against two ids still allows the update, and 0 is
    // reported if anything changed. An empty list or one of unknown ids only skips the update.
    if (idErrors.size() < ids.size() && bringUpToDate()) {
        for (int id : ids) {
            // bringUpToDate() does not tell which item changed, so every known id is listed.
            if (!idErrors.contains(id))
                updatesNeeded.append(id);
        }
    }
    return updatesNeeded;
}

bool DBusMenuExporter::bringUpToDate()
{
    // flush() raises these counters when it emits, so comparing them afterwards shows whether a
    // signal went out. Changes already waiting before this call count too.
    const uint revision = m_revision;
    const int propertyUpdates = m_propertyUpdates;
    Q_EMIT updateWanted();
    // Filling the menu usually starts the timer through the event filter; the direct flush does
    // its work, so a second one is not needed.
    m_flushTimer.stop();
    flush();
    return m_revision != revision || m_propertyUpdates != propertyUpdates;
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
        // A new action has no id yet, so only a fresh layout can bring it to the panel.
        m_layoutDirty = true;
        scheduleFlush();
        break;
    case QEvent::ActionChanged: {
        auto* action = static_cast<QActionEvent*>(event)->action();
        auto found = m_ids.constFind(action);
        // An action without an id has not been in a layout, so the panel has nothing to correct.
        if (found != m_ids.constEnd()) {
            // A submenu that came or went changes the layout, not just the item.
            const bool hadSubmenu = m_sent.value(*found).contains(QStringLiteral("children-display"));
            if (hadSubmenu != (action->menu() != nullptr))
                m_layoutDirty = true;
            // So does a second line that came or went.
            if (m_laidOutWithDetail.contains(action) != detailProperties(action).has_value())
                m_layoutDirty = true;
            m_dirty.insert(*found);
            // The detail row takes its text, visibility and indentation from the same action, so
            // it may have changed as well.
            if (const auto detail = m_detailIds.constFind(action); detail != m_detailIds.constEnd())
                m_dirty.insert(*detail);
            scheduleFlush();
        }
        break;
    }
    default:
        break;
    }
    // The event is only observed; it goes on to the menu, which needs it for its own upkeep.
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::scheduleFlush()
{
    // The first change starts the timer and later ones join the flush already due.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void DBusMenuExporter::flush()
{
    // The changed properties of the items the panel already has go out even
    // when the layout changed too: GNOME's AppIndicator extension re-reads
    // only the type and submenu of its rows after LayoutUpdated, so a label
    // that changed in the same turn would otherwise stay stale there.
    QList<DBusMenuTypes::ItemProperties> updated;
    QList<DBusMenuTypes::RemovedProperties> removed;
    for (int id : std::as_const(m_dirty)) {
        auto sent = m_sent.find(id);
        // Skips both an item the panel has not read and a detail row whose second line is gone;
        // the latter disappears with the new layout.
        const std::optional<QVariantMap> current = sent == m_sent.end() ? std::nullopt : propertiesOf(id);
        if (!current)
            continue; // the panel reads it with the layout when it shows it
        const QVariantMap& now = *current;
        QVariantMap changed;
        // If the panel has label "Sync" and enabled false, and the item now holds only label
        // "Syncing", then the label goes out as changed and enabled as removed, which puts it back
        // to its default, true.
        for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
            if (sent->value(it.key()) != it.value())
                changed.insert(it.key(), it.value());
        }
        QStringList gone;
        for (auto it = sent->constBegin(); it != sent->constEnd(); ++it) {
            if (!now.contains(it.key()))
                gone.append(it.key());
        }
        *sent = now;
        // An item that changed and changed back before the flush has no differences and is not
        // announced.
        if (!changed.isEmpty())
            updated.append({ id, changed });
        if (!gone.isEmpty())
            removed.append({ id, gone });
    }
    // Cleared before the signals go out, so an action changed by a directly connected slot is
    // marked for the next flush and not lost.
    m_dirty.clear();
    if (!updated.isEmpty() || !removed.isEmpty()) {
        ++m_propertyUpdates;
        Q_EMIT ItemsPropertiesUpdated(updated, removed);
    }
    if (m_layoutDirty) {
        m_layoutDirty = false;
        // Raised before the signal, so a GetLayout() made in response returns the number
        // announced. The parent 0 tells the panel to read again from the root.
        ++m_revision;
        ++m_layoutUpdates;
        Q_EMIT LayoutUpdated(m_revision, 0);
    }
}
