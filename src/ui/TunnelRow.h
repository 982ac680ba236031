#pragma once

#include "model/TunnelConfig.h"
#include "model/TunnelState.h"

#include <QSize>

class QPainter;
class QStyleOptionViewItem;

// One line of the tunnel list, built afresh from the manager for every paint:
// the state dot, the name (wrapping) and, on a smaller muted line cut to one
// line, its kind with its hostname, local service or config file
// (KindText::summary). The state shows only as the dot's colour.
struct TunnelRow
{
    TunnelConfig tunnel;
    TunnelState state;

    static constexpr int dotSize = 8;
    static constexpr int spacing = 8;
    static constexpr int verticalPadding = 2;
    static constexpr int horizontalPadding = 6;
    static constexpr int lineSpacing = 1;

    void paint(QPainter* painter, const QStyleOptionViewItem& option) const;
    QSize sizeHint(const QStyleOptionViewItem& option) const;
};
