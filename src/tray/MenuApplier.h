#pragma once

#include "tray/MenuContent.h"

#include <QList>
#include <QObject>
#include <QVariant>

class QAction;
class QMenu;

// Brings a QMenu to a MenuContent: the items that stay are kept and only what
// differs in them changes, so that a panel drawing the menu from its D-Bus copy
// is sent only that; new items are made, gone ones dropped. Picking an item
// comes out as picked().
class MenuApplier : public QObject
{
    Q_OBJECT

public:
    // `menu` takes the entries, `moreMenu` the tunnels past what fits; both
    // outlive the applier.
    MenuApplier(QMenu& menu, QMenu& moreMenu, QObject* parent = nullptr);

    void apply(const MenuContent& content);

Q_SIGNALS:
    // With the item's data as it is at the click, not when the menu was made.
    void picked(MenuContent::Command command, const QVariant& data);

private:
    void apply(QMenu& menu, const QList<MenuContent::Entry>& entries);
    void update(QAction* action, const MenuContent::Entry& entry) const;

    QMenu& m_menu;
    QMenu& m_moreMenu;
};
