#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// The right pane of the tunnel tab when no tunnel is open: the cloud symbol, a
// line saying why the pane is empty, and "Add Tunnel".
class EmptySelectionView : public QWidget
{
    Q_OBJECT

public:
    EmptySelectionView(bool hasTunnels, std::function<void()> onAdd, QWidget* parent = nullptr);

    bool hasTunnels() const { return m_hasTunnels; }
    // The pane is rebuilt from the manager on every change; the message follows.
    void setHasTunnels(bool hasTunnels);

    QString message() const;
    QPushButton* addButton() const { return m_addButton; }

private:
    bool m_hasTunnels;
    std::function<void()> m_onAdd;
    QLabel* m_message;
    QPushButton* m_addButton;
};
