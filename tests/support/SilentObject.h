#pragma once

#include <QDBusVirtualObject>

// Takes every call and never answers: a Secret Service that has hung.
class SilentObject : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};
