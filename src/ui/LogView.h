#pragma once

#include <QUuid>
#include <QWidget>

#include <optional>

class TunnelManager;

// The Logs window's content: a tunnel picker above the selected runner's log.
class LogView : public QWidget
{
    Q_OBJECT

public:
    LogView(TunnelManager* manager, std::optional<QUuid> initialSelection, QWidget* parent = nullptr);
};
