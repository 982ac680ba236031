#pragma once

#include "supervision/TunnelManager.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <optional>

class EmptySelectionView;
class QLabel;
class QListView;
class QToolButton;
class QVBoxLayout;
class TunnelEditor;
class TunnelListModel;

// The "Tunnel" tab: the tunnel list with add and delete under it, and on the
// right the editor of the selected tunnel, the new-tunnel editor, or a
// placeholder. Its only state of its own is the selection and whether a new
// tunnel is being created; everything else is read from the manager.
class TunnelsSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit TunnelsSettingsView(TunnelManager& manager, QWidget* parent = nullptr);

    static constexpr int listWidth = 220;
    static constexpr int minimumListWidth = 120;
    // What the editor is given before the list narrows.
    static constexpr int editorRoom = 320;
    static constexpr int dividerWidth = 32;

    std::optional<QUuid> selection() const { return m_selection; }
    bool isCreating() const { return m_isCreating; }
    void setSelection(std::optional<QUuid> selection);

    void addTunnel();
    void deleteSelected();

    // Exactly one of these is non-null.
    TunnelEditor* editor() const;
    EmptySelectionView* placeholder() const;
    // "new", the tunnel's identifier, or "empty".
    QString paneKey() const { return m_paneKey; }

    QListView* list() const { return m_list; }
    TunnelListModel* model() const { return m_model; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* deleteButton() const { return m_deleteButton; }
    // Why the latest delete or reorder could not be stored, in red under the
    // list; hidden once one works.
    QLabel* listErrorText() const { return m_listError; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshPane();
    void showInList();
    void takeListSelection();
    void showListError(const std::optional<QString>& failure);

    TunnelManager& m_manager;
    std::optional<QUuid> m_selection;
    bool m_isCreating = false;

    TunnelListModel* m_model;
    QWidget* m_listColumn;
    QListView* m_list;
    QToolButton* m_addButton;
    QToolButton* m_deleteButton;
    QLabel* m_listError;
    QVBoxLayout* m_paneLayout;
    QPointer<QWidget> m_pane;
    QString m_paneKey;
    bool m_showingInList = false;
    int m_modelChanges = 0;
};
