#pragma once

#include <QMenu>
#include <QString>

class QAction;
class QStyleOptionMenuItem;

// The status menu. Where Qt draws it (the XEmbed tray, the windows' "Tunnels"
// menu), an item whose text holds two lines shows the first in the menu font
// and the second smaller and grey below it, and an item with an indentation
// level stands that many steps to the right. Where the desktop shell draws it
// from the copy exported over D-Bus (StatusNotifierItem menus carry a label
// only), DBusMenuExporter makes each two-line item two rows of one line, so the
// action texts are the same either way and tests read them from actions().
class StatusMenu : public QMenu
{
public:
    // An int property of an action: how many steps it is indented.
    static constexpr const char* indentationProperty = "indentationLevel";

    explicit StatusMenu(QWidget* parent = nullptr);

    // A menu text that shows `text` literally: '&' doubled so it is no
    // mnemonic, tabs and line breaks made spaces so they neither open a
    // shortcut column nor add lines.
    static QString literalText(const QString& text);
    // The name on the first line, the detail on the second, both literal.
    static QString twoLineText(const QString& name, const QString& detail);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};
