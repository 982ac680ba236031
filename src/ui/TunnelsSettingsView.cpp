/*
 * Builds the settings tab and keeps the list's highlight, the selected id and the right-hand pane
 * in step. A click in the list goes through takeListSelection to setSelection, which updates the
 * delete button, the highlight and the pane; a change in the manager refreshes the highlight and
 * pane directly. Two guards, m_showingInList and m_modelChanges, keep selection signals caused by
 * the code itself from being taken for the user's choice. refreshPane replaces the pane only when
 * its key changes, so typed text outlives unrelated updates.
 */
#include "ui/TunnelsSettingsView.h"

#include "supervision/TunnelManager.h"
#include "ui/EmptySelectionView.h"
#include "ui/TunnelEditor.h"
#include "ui/TunnelListModel.h"
#include "ui/TunnelRowDelegate.h"
#include "ui/UiStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QToolButton* barButton(const QString& icon, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(UiStyle::icon(icon));
    button->setIconSize(QSize(14, 14));
    button->setAutoRaise(true);
    button->setFixedSize(24, 20);
    button->setToolTip(tip);
    // The button shows only an icon, so the tip also serves as its name for screen readers.
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The result points into the list that tunnels() refers to, so use it before that list can change.
// Null when the id is not listed.
const TunnelConfig* findTunnel(const TunnelManager& manager, const QUuid& id)
{
    for (const TunnelConfig& tunnel : manager.tunnels()) {
        if (tunnel.id == id)
            return &tunnel;
    }
    return nullptr;
}

} // namespace

TunnelsSettingsView::TunnelsSettingsView(TunnelManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    m_listColumn = left;
    left->setFixedWidth(listWidth);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);

    m_model = new TunnelListModel(manager, this);
    // Rows that leave the model drop out of the view's selection; that is not
    // the user choosing nothing, so such deselections are not taken over.
    // Connected before the view's selection model sees the model.
    auto changing = [this] { ++m_modelChanges; };
    // Each "about to" signal is paired with its completion, so the count returns to zero once the
    // rows have settled.
    auto changed = [this] { --m_modelChanges; };
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, changing);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, changing);
    connect(m_model, &QAbstractItemModel::modelReset, this, changed);
    m_list = new QListView(left);
    m_list->setObjectName(QStringLiteral("tunnelList"));
    m_list->setAccessibleName(tr("Tunnels"));
    m_list->setModel(m_model);
    // The view has to be the delegate's parent: TunnelRowDelegate::sizeHint casts parent() to find
    // the viewport width at which names wrap.
    m_list->setItemDelegate(new TunnelRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAlternatingRowColors(false);
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDropIndicatorShown(true);
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    leftColumn->addWidget(m_list, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 6, 0, 0);
    bar->setSpacing(0);
    m_addButton = barButton(QStringLiteral("plus"), tr("Add tunnel"), left);
    m_addButton->setObjectName(QStringLiteral("addTunnel"));
    m_deleteButton = barButton(QStringLiteral("minus"), tr("Delete the selected tunnel"), left);
    m_deleteButton->setObjectName(QStringLiteral("deleteTunnel"));
    bar->addWidget(m_addButton);
    bar->addWidget(m_deleteButton);
    bar->addStretch(1);
    leftColumn->addLayout(bar);
    m_listError = new QLabel(left);
    m_listError->setObjectName(QStringLiteral("listError"));
    // Failure reasons are shown literally, even if they contain something that looks like markup.
    m_listError->setTextFormat(Qt::PlainText);
    m_listError->setWordWrap(true);
    m_listError->setFont(UiStyle::captionFont());
    UiStyle::setForeground(m_listError, UiStyle::red());
    m_listError->hide();
    leftColumn->addWidget(m_listError);
    row->addWidget(left);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    // 16 pixels on either side of the line; resizeEvent subtracts the same dividerWidth.
    row->addSpacing(dividerWidth / 2);
    row->addWidget(divider);
    row->addSpacing(dividerWidth / 2);

    auto* right = new QWidget(this);
    m_paneLayout = new QVBoxLayout(right);
    m_paneLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(right, 1);

    setTabOrder(m_list, m_addButton);
    setTabOrder(m_addButton, m_deleteButton);

    connect(m_addButton, &QToolButton::clicked, this, &TunnelsSettingsView::addTunnel);
    connect(m_deleteButton, &QToolButton::clicked, this, &TunnelsSettingsView::deleteSelected);
    // Has to come after setModel, which gives the view a new selection model.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &TunnelsSettingsView::takeListSelection);
    connect(m_model, &TunnelListModel::moveFailed, this, &TunnelsSettingsView::showListError);
    // Rows move only after a reorder was stored, so an earlier failure no longer applies.
    connect(m_model, &QAbstractItemModel::rowsMoved, this, [this] { showListError(std::nullopt); });

    // Connected after the model's own handler, so the rows are current here.
    connect(&manager, &TunnelManager::tunnelsChanged, this, [this] {
        showInList();
        refreshPane();
    });

    m_deleteButton->setEnabled(false);
    // Creates the first pane, so that editor() or placeholder() has something to return from the
    // start.
    refreshPane();
}

TunnelEditor* TunnelsSettingsView::editor() const
{
    return qobject_cast<TunnelEditor*>(m_pane.data());
}

EmptySelectionView* TunnelsSettingsView::placeholder() const
{
    return qobject_cast<EmptySelectionView*>(m_pane.data());
}

// Choosing a different tunnel ends creation, while clearing the selection leaves m_isCreating
// alone. The highlight and pane are refreshed even when the selection is unchanged.
void TunnelsSettingsView::setSelection(std::optional<QUuid> selection)
{
    const bool changed = selection != m_selection;
    m_selection = selection;
    if (changed && m_selection)
        m_isCreating = false;
    m_deleteButton->setEnabled(m_selection.has_value());
    showInList();
    refreshPane();
}

void TunnelsSettingsView::addTunnel()
{
    // Cleared before the flag is set, so the list shows no tunnel while a new one is entered. If
    // creation is already under way the key stays "new" and the typed text is kept.
    setSelection(std::nullopt);
    m_isCreating = true;
    refreshPane();
    if (TunnelEditor* created = editor())
        created->setFocus(Qt::OtherFocusReason);
}

void TunnelsSettingsView::deleteSelected()
{
    if (!m_selection)
        return;
    const QUuid id = *m_selection;
    // Still listed when the list could not be written, and still selected.
    const std::optional<QString> failure = m_manager.remove(id);
    // Without a failure this also hides the message left by an earlier attempt.
    showListError(failure);
    if (failure)
        return;
    const QList<TunnelConfig>& tunnels = m_manager.tunnels();
    // Deleting B from A, B, C selects A; deleting the last tunnel leaves nothing selected.
    setSelection(tunnels.isEmpty() ? std::nullopt : std::optional<QUuid>(tunnels.first().id));
}

void TunnelsSettingsView::showListError(const std::optional<QString>& failure)
{
    m_listError->setText(failure.value_or(QString()));
    m_listError->setVisible(failure.has_value());
}

void TunnelsSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing the tab selects the first tunnel unless one is already selected. With no tunnels at
    // all it opens the new-tunnel editor instead of the placeholder.
    if (!m_manager.tunnels().isEmpty()) {
        if (!m_selection)
            setSelection(m_manager.tunnels().first().id);
    } else {
        m_isCreating = true;
        refreshPane();
    }
}

// The list gets what remains after the divider's 32 and the editor's 320, held between 120 and
// 220: a content width of 600 leaves 248, so 220; 500 gives 148; 400 leaves 48, so 120.
void TunnelsSettingsView::resizeEvent(QResizeEvent* event)
{
    // The list gives up width, down to a narrow column, before the editor has to.
    m_listColumn->setFixedWidth(
        std::clamp(contentsRect().width() - dividerWidth - editorRoom, minimumListWidth, listWidth));
    QWidget::resizeEvent(event);
}

void TunnelsSettingsView::showInList()
{
    // Changing the selection below emits selectionChanged at once; without this flag
    // takeListSelection would call setSelection, which calls back into here.
    m_showingInList = true;
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        m_list->selectionModel()->clearSelection();
    }
    m_showingInList = false;
}

void TunnelsSettingsView::takeListSelection()
{
    if (m_showingInList || m_modelChanges > 0)
        return;
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    // An empty selection here is the user's own doing, as removals and resets have already been
    // filtered out.
    if (selected.isEmpty())
        setSelection(std::nullopt);
    else
        setSelection(m_model->idAt(selected.first().row()));
}

void TunnelsSettingsView::refreshPane()
{
    // Null also when the selected id is no longer listed; the pane then falls back to the
    // placeholder unless a tunnel is being created.
    const TunnelConfig* selected = m_selection ? findTunnel(m_manager, *m_selection) : nullptr;
    QString key;
    // Creation outranks the selection when the key is chosen, and the branches that build the pane
    // below follow the same order.
    if (m_isCreating)
        key = QStringLiteral("new");
    else if (selected)
        key = TunnelConfig::idText(selected->id);
    else
        key = QStringLiteral("empty");

    if (m_pane && key == m_paneKey) {
        // Same key: keep the instance and whatever was typed into it.
        if (TunnelEditor* current = editor(); current && selected)
            current->setTunnel(*selected);
        if (EmptySelectionView* empty = placeholder())
            empty->setHasTunnels(!m_manager.tunnels().isEmpty());
        return;
    }

    if (m_pane) {
        // Maybe the old editor's own save is what got us here: let it return first.
        m_paneLayout->removeWidget(m_pane);
        // Deletion waits for the event loop, so the old pane is hidden now to keep it from showing
        // beside the new one.
        m_pane->hide();
        m_pane->deleteLater();
    }
    m_paneKey = key;
    QWidget* pane = nullptr;
    if (m_isCreating) {
        auto* editor = new TunnelEditor(m_manager, std::nullopt);
        connect(editor, &TunnelEditor::saved, this, [this](const QUuid& id) {
            // Cleared here because setSelection resets the flag only when the selection changes.
            // The key then turns from "new" into the saved id, which replaces this editor with one
            // for that tunnel.
            m_isCreating = false;
            setSelection(id);
        });
        pane = editor;
    } else if (selected) {
        pane = new TunnelEditor(m_manager, *selected);
    } else {
        pane = new EmptySelectionView(!m_manager.tunnels().isEmpty(), [this] {
            m_isCreating = true;
            refreshPane();
        });
    }
    m_pane = pane;
    m_paneLayout->addWidget(pane, 1);
    pane->show();
}
