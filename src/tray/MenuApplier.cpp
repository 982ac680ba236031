/*
 * Brings a live QMenu to a list of entries in one forward pass over the actions it already has.
 * Each action carries its entry's key as a dynamic property: actions whose key is found are
 * updated in place, the others are dropped, and entries without an action get a new one. No copy
 * of the content is kept between calls; the actions and their properties are the only record of
 * what was applied last.
 */
#include "tray/MenuApplier.h"

#include "tray/StatusIcon.h"
#include "tray/StatusMenu.h"

#include <QAction>
#include <QHash>
#include <QMenu>

namespace {

constexpr const char* keyProperty = "pipewickMenuKey";
// The colour of the dot last set, kept because two QIcons cannot be compared by what they show.
constexpr const char* dotProperty = "pipewickDotColour";

} // namespace

MenuApplier::MenuApplier(QMenu& menu, QMenu& moreMenu, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
    , m_moreMenu(moreMenu)
{ }

void MenuApplier::apply(const MenuContent& content)
{
    // The two menus share no actions: a tunnel that moves between them loses its action in one and
    // gets a new one in the other.
    apply(m_moreMenu, content.moreEntries());
    apply(m_menu, content.entries());
}

void MenuApplier::apply(QMenu& menu, const QList<MenuContent::Entry>& entries)
{
    // A snapshot: the menu changes below, while `position` and `cursor` go on counting in this
    // list.
    const QList<QAction*> current = menu.actions();
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < current.size(); ++i)
        position.insert(current.at(i)->property(keyProperty).toString(), i);

    const auto drop = [&menu](QAction* action) {
        menu.removeAction(action);
        // Later: the item may be the one whose click is being handled.
        action->deleteLater();
    };
    // The first old action not yet kept or dropped. With actions A B C D and entries A C E, A is
    // kept, B is dropped on reaching C, E is inserted before D, and D is dropped at the end.
    qsizetype cursor = 0;
    for (const MenuContent::Entry& entry : entries) {
        const auto found = position.constFind(entry.key);
        // A match before the cursor is already kept or dropped and cannot be used again. Going
        // from A B to B A, B is kept and A dropped, then A is made anew.
        if (found != position.constEnd() && *found >= cursor) {
            // Items between here and the one found are gone.
            for (qsizetype i = cursor; i < *found; ++i)
                drop(current.at(i));
            cursor = *found + 1;
            update(current.at(*found), entry);
            continue;
        }
        auto* action = new QAction(&menu);
        action->setProperty(keyProperty, entry.key);
        action->setSeparator(entry.separator);
        if (entry.command != MenuContent::Command::None) {
            // Bound once, when the action is made; update() refreshes the data but not the command
            // or the separator flag. A key must therefore keep its command and its kind for as
            // long as it is in use.
            const MenuContent::Command command = entry.command;
            connect(
                action, &QAction::triggered, this, [this, command, action] { Q_EMIT picked(command, action->data()); });
        }
        update(action, entry);
        menu.insertAction(cursor < current.size() ? current.at(cursor) : nullptr, action);
    }
    for (qsizetype i = cursor; i < current.size(); ++i)
        drop(current.at(i));
}

void MenuApplier::update(QAction* action, const MenuContent::Entry& entry) const
{
    if (entry.separator)
        return;
    // Qt's setters report a change only when the value differs; the icon
    // is compared here by its colour.
    action->setText(
        entry.detail ? StatusMenu::twoLineText(entry.text, *entry.detail) : StatusMenu::literalText(entry.text));
    action->setEnabled(entry.enabled);
    action->setVisible(entry.visible);
    action->setToolTip(entry.toolTip);
    action->setData(entry.data);
    // A missing property reads as 0, so a new item without indentation does not get one.
    if (action->property(StatusMenu::indentationProperty).toInt() != entry.indentation)
        action->setProperty(StatusMenu::indentationProperty, entry.indentation);
    QMenu* submenu = entry.opensMore ? &m_moreMenu : nullptr;
    if (action->menu() != submenu)
        action->setMenu(submenu);
    const QVariant dot = entry.dot ? QVariant(StatusIcon::colour(*entry.dot).rgba()) : QVariant();
    // States that share a colour, such as Starting and Reconnecting, keep the same icon. The
    // second half clears an icon that is there although no dot colour was recorded.
    if (action->property(dotProperty) != dot || (!dot.isValid() && !action->icon().isNull())) {
        action->setProperty(dotProperty, dot);
        action->setIcon(entry.dot ? StatusIcon::dot(*entry.dot) : QIcon());
    }
}
