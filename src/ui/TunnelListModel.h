#pragma once

#include "supervision/TunnelManager.h"
#include "ui/TunnelRow.h"

#include <QAbstractListModel>
#include <QList>
#include <QUuid>
#include <optional>

// The manager's tunnels as list rows. The model never reorders or edits the
// list itself: a drop is handed to the manager's moveTunnels, and the rows then
// follow the manager's new list with the row moves, insertions and removals
// that turn the old order into the new one, so the view keeps its selection and
// scroll position. A drop the manager could not store moves nothing.
class TunnelListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // SummaryRole: the row's second line, the kind with what sets the tunnel apart.
    enum Role { IdRole = Qt::UserRole + 1, HostnameRole, SummaryRole };

    explicit TunnelListModel(TunnelManager& manager, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
        int destinationChild) override;

    std::optional<TunnelRow> row(int row) const;
    int rowOf(const QUuid& id) const; // -1 when not listed
    QUuid idAt(int row) const;

Q_SIGNALS:
    // A drop whose new order could not be stored: the rows stay as they were.
    void moveFailed(const QString& reason);

private:
    void followTunnels();
    void followState(const QUuid& id);
    void removeMissing(const QList<QUuid>& wanted);
    void reorderTo(const QList<QUuid>& wanted);
    void insertNew(const QList<QUuid>& wanted);

    TunnelManager& m_manager;
    QList<QUuid> m_ids; // the rows as the view knows them
};
