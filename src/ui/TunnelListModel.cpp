/*
 * Presents the manager's tunnels as a flat list, keeping only their identifiers and fetching the
 * record and state whenever a row is asked for. A move is handed to the manager; its
 * tunnelsChanged signal then makes followTunnels() remove, reorder and insert rows until the
 * identifiers match. Those three steps must run in that order, as each counts on what the one
 * before left. The identifiers can briefly lag behind the manager, so a row is matched to its
 * record by identifier, not by position alone.
 */
#include "ui/TunnelListModel.h"

#include "model/Text.h"
#include "supervision/TunnelManager.h"
#include "ui/KindText.h"

#include <QSet>

TunnelListModel::TunnelListModel(TunnelManager& manager, QObject* parent)
    : QAbstractListModel(parent)
    , m_manager(manager)
{
    for (const TunnelConfig& tunnel : manager.tunnels())
        m_ids.append(tunnel.id);
    connect(&manager, &TunnelManager::tunnelsChanged, this, &TunnelListModel::followTunnels);
    connect(&manager, &TunnelManager::tunnelStateChanged, this, &TunnelListModel::followState);
}

int TunnelListModel::rowCount(const QModelIndex& parent) const
{
    // Only the invisible root has rows; zero under a valid parent keeps the list flat.
    return parent.isValid() ? 0 : int(m_ids.size());
}

std::optional<TunnelRow> TunnelListModel::row(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return std::nullopt;
    const QList<TunnelConfig>& tunnels = m_manager.tunnels();
    // Rows mirror the manager's list position for position once followed; the
    // identifier check covers the moment in between.
    if (row < tunnels.size() && tunnels[row].id == m_ids[row])
        return TunnelRow { tunnels[row], m_manager.state(m_ids[row]) };
    // Reached when the manager's list has changed but the rows have not followed yet. A tunnel
    // already removed there is not found, and data() then answers with an empty value.
    for (const TunnelConfig& tunnel : tunnels) {
        if (tunnel.id == m_ids[row])
            return TunnelRow { tunnel, m_manager.state(tunnel.id) };
    }
    return std::nullopt;
}

int TunnelListModel::rowOf(const QUuid& id) const
{
    return int(m_ids.indexOf(id));
}

QUuid TunnelListModel::idAt(int row) const
{
    return row >= 0 && row < m_ids.size() ? m_ids[row] : QUuid();
}

QVariant TunnelListModel::data(const QModelIndex& index, int role) const
{
    // Asking before the validity check is harmless: an invalid index has row -1, which row()
    // answers with nothing.
    const std::optional<TunnelRow> tunnelRow = row(index.row());
    if (!index.isValid() || !tunnelRow)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return Text::isolated(tunnelRow->tunnel.name);
    case Qt::AccessibleTextRole:
        return tr("%1, %2", "tunnel name, its kind and hostname")
            .arg(Text::isolated(tunnelRow->tunnel.name), Text::isolated(KindText::summary(tunnelRow->tunnel)));
    case SummaryRole:
        return KindText::summary(tunnelRow->tunnel);
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole:
        // The dot's colour is the only visual cue; say it in words for screen readers.
        return tunnelRow->state.label();
    case IdRole:
        return tunnelRow->tunnel.id;
    case HostnameRole:
        return tunnelRow->tunnel.hostname;
    default:
        return {};
    }
}

Qt::ItemFlags TunnelListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled; // drops land between rows, never on one
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

Qt::DropActions TunnelListModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions TunnelListModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

bool TunnelListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
    const QModelIndex& destinationParent, int destinationChild)
{
    // The destination may equal the row count, which means after the last row.
    if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0
        || sourceRow + count > m_ids.size() || destinationChild < 0 || destinationChild > m_ids.size())
        return false;
    // Rows 2 to 4 (sourceRow 2, count 3) become the set {2, 3, 4}. No move is announced to views
    // here, since reorderTo() does that when the manager's signal arrives; announcing it twice
    // would corrupt their rows.
    QSet<int> offsets;
    for (int offset = sourceRow; offset < sourceRow + count; ++offset)
        offsets.insert(offset);
    // The manager reorders and saves; its tunnelsChanged brings the rows along.
    if (const std::optional<QString> failure = m_manager.moveTunnels(offsets, destinationChild)) {
        Q_EMIT moveFailed(*failure);
        return false;
    }
    return true;
}

void TunnelListModel::followState(const QUuid& id)
{
    const int r = rowOf(id);
    // Names just the roles that data() takes from the state. An identifier without a row gives -1
    // and is skipped.
    if (r >= 0)
        Q_EMIT dataChanged(index(r), index(r), { Qt::AccessibleDescriptionRole, Qt::ToolTipRole });
}

void TunnelListModel::followTunnels()
{
    QList<QUuid> wanted;
    wanted.reserve(m_manager.tunnels().size());
    for (const TunnelConfig& tunnel : m_manager.tunnels())
        wanted.append(tunnel.id);

    // A set smaller than the list means a repeat: [a, b, a] gives two against three. The steps
    // below need unique identifiers; in insertNew() a repeat could leave an empty run and a loop
    // that never advances.
    if (QSet<QUuid>(wanted.cbegin(), wanted.cend()).size() != wanted.size()) {
        // Identifiers are meant to be unique; should one repeat, start over
        // rather than guess which row is which.
        beginResetModel();
        m_ids = wanted;
        endResetModel();
        return;
    }
    if (wanted != m_ids) {
        removeMissing(wanted);
        reorderTo(wanted);
        insertNew(wanted);
    }
    // Names and hostnames may have changed in place.
    if (!m_ids.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_ids.size()) - 1));
}

void TunnelListModel::removeMissing(const QList<QUuid>& wanted)
{
    const QSet<QUuid> keep(wanted.cbegin(), wanted.cend());
    // Goes from the bottom up, so a removal does not shift the rows still to be checked.
    // Neighbours leave in one signal: with [a, x, y, b] and only a and b kept, rows 1 to 2 go
    // together and the scan resumes at row 0.
    for (int last = int(m_ids.size()) - 1; last >= 0;) {
        if (keep.contains(m_ids[last])) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !keep.contains(m_ids[first - 1]))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_ids.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void TunnelListModel::reorderTo(const QList<QUuid>& wanted)
{
    // Tunnels without a row yet are left out of the target; insertNew() adds them later. With the
    // missing rows already gone and no repeats, the target holds the same identifiers as m_ids, so
    // the two scans below stop inside the lists once they are known to differ.
    const QSet<QUuid> present(m_ids.cbegin(), m_ids.cend());
    QList<QUuid> target;
    for (const QUuid& id : wanted) {
        if (present.contains(id))
            target.append(id);
    }
    if (target == m_ids)
        return;

    // A drag moves one row: find the changed span and see whether one move fixes it.
    int first = 0;
    while (m_ids[first] == target[first])
        ++first;
    int last = int(m_ids.size()) - 1;
    while (m_ids[last] == target[last])
        --last;
    // The top row of the span moved down: [a, b, c, d] to [a, c, d, b] gives first 1 and last 3,
    // and the c, d between them only shifted up.
    if (m_ids[first] == target[last] && m_ids.mid(first + 1, last - first) == target.mid(first, last - first)) {
        // beginMoveRows() counts the destination before the row is taken out, hence last + 1,
        // while move() takes the final position.
        beginMoveRows(QModelIndex(), first, first, QModelIndex(), last + 1);
        m_ids.move(first, last);
        endMoveRows();
        return;
    }
    // The bottom row of the span moved up: [a, b, c, d] to [a, d, b, c]. Going up, both calls take
    // the same destination.
    if (m_ids[last] == target[first] && m_ids.mid(first, last - first) == target.mid(first + 1, last - first)) {
        beginMoveRows(QModelIndex(), last, last, QModelIndex(), first);
        m_ids.move(last, first);
        endMoveRows();
        return;
    }
    // Anything else: bring each row into place from the top.
    for (int position = 0; position < target.size(); ++position) {
        if (m_ids[position] == target[position])
            continue;
        // The rows above already match, so the one sought is always further down and every move
        // goes up.
        const int from = int(m_ids.indexOf(target[position]));
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), position);
        m_ids.move(from, position);
        endMoveRows();
    }
}

void TunnelListModel::insertNew(const QList<QUuid>& wanted)
{
    // The existing rows are now in wanted order, so a mismatch starts a run of new ones. With rows
    // [a, d] and [a, b, c, d] wanted, position 1 finds end 3 and announces rows 1 to 2 at once.
    for (int position = 0; position < wanted.size(); ++position) {
        if (position < m_ids.size() && m_ids[position] == wanted[position])
            continue;
        int end = position;
        const QSet<QUuid> present(m_ids.cbegin(), m_ids.cend());
        while (end < wanted.size() && !present.contains(wanted[end]))
            ++end;
        beginInsertRows(QModelIndex(), position, end - 1);
        for (int i = position; i < end; ++i)
            m_ids.insert(i, wanted[i]);
        endInsertRows();
        // The last row of the run; the loop's own increment then steps to the row after it.
        position = end - 1;
    }
}
