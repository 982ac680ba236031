#include "ui/SettingsView.h"

#include "supervision/TunnelManager.h"
#include "ui/GeneralSettingsView.h"
#include "ui/TunnelsSettingsView.h"
#include "ui/UiStyle.h"

#include <QTabWidget>
#include <QVBoxLayout>

SettingsView::SettingsView(TunnelManager& manager, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this); // the style's standard margins all round
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(false);
    m_tunnels = new TunnelsSettingsView(manager);
    m_general = new GeneralSettingsView(manager.preferences());
    m_general->showVersionFrom(manager.cloudflaredVersion());
    // Each page gets a margin of its own inside the tab frame.
    for (QWidget* page : { static_cast<QWidget*>(m_tunnels), static_cast<QWidget*>(m_general) })
        page->setContentsMargins(12, 12, 12, 12);
    m_tabs->addTab(m_tunnels, UiStyle::icon(QStringLiteral("cloud-bolt")), tr("Tunnel"));
    m_tabs->addTab(m_general, UiStyle::icon(QStringLiteral("gear")), tr("General"));
    m_tabs->setCurrentIndex(0);
    layout->addWidget(m_tabs);
    setMinimumSize(640, 400);
}
