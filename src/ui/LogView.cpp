#include "ui/LogView.h"

LogView::LogView(TunnelManager*, std::optional<QUuid>, QWidget* parent)
    : QWidget(parent)
{
}
