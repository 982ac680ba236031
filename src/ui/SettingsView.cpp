#include "ui/SettingsView.h"

SettingsView::SettingsView(TunnelManager*, QWidget* parent)
    : QWidget(parent)
{
}
