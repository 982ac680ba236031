#pragma once

#include <QObject>

// The application shell: owns the manager, the window presenter and the tray
// controller, runs the launch sequence and the orderly quit sequence.
class AppDelegate : public QObject
{
    Q_OBJECT
};
