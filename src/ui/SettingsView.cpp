#include "ui/SettingsView.h"

#include "supervision/TunnelManager.h"
#include "ui/GeneralSettingsView.h"
#include "ui/TunnelsSettingsView.h"
#include "ui/UiStyle.h"

#include <QScrollArea>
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
    // Scrolls where a tiling desktop makes the window shorter than the page.
    auto* generalScroll = new QScrollArea;
    generalScroll->setObjectName(QStringLiteral("generalScroll"));
    generalScroll->setFrameShape(QFrame::NoFrame);
    generalScroll->setWidgetResizable(true);
    generalScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    generalScroll->setFocusPolicy(Qt::NoFocus);
    generalScroll->setAccessibleName(tr("General"));
    generalScroll->viewport()->setAutoFillBackground(false);
    generalScroll->setWidget(m_general);
    m_general->setAutoFillBackground(false);
    m_tabs->addTab(generalScroll, UiStyle::icon(QStringLiteral("gear")), tr("General"));
    m_tabs->setCurrentIndex(0);
    layout->addWidget(m_tabs);
    // Tiling desktops give the window what they will (sway: 512 px wide at
    // first, whatever minimum is asked), so every page works at that size;
    // this is only what floating windows may not go below.
    setMinimumSize(minimumWidth, minimumHeight);
}
