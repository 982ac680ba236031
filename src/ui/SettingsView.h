#pragma once

#include <QWidget>

class TunnelManager;

// The Settings window's content: the "Tunnel" and "General" tabs.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(TunnelManager* manager, QWidget* parent = nullptr);
};
