/*
 * Declares a page whose tab widget and two child views are made in the constructor; the accessors
 * hand out plain pointers to widgets that Qt's parent-child tree owns, so callers must not delete
 * them.
 */
#pragma once

#include <QWidget>

class GeneralSettingsView;
class QTabWidget;
class TunnelManager;
class TunnelsSettingsView;

// The Settings window's content: the "Tunnel" and "General" tabs.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(TunnelManager& manager, QWidget* parent = nullptr);

    static constexpr int minimumWidth = 512;
    static constexpr int minimumHeight = 320;

    QTabWidget* tabs() const { return m_tabs; }
    TunnelsSettingsView* tunnelsView() const { return m_tunnels; }
    GeneralSettingsView* generalView() const { return m_general; }

private:
    QTabWidget* m_tabs;
    TunnelsSettingsView* m_tunnels;
    GeneralSettingsView* m_general;
};
