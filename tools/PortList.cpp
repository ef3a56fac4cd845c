#include "tools/PortList.h"

#ifdef _WIN32
#include <QSettings>
#else
#include <QSerialPortInfo>
#endif

void ListSerialPorts(QStringList& list) {
    list.clear();
#ifdef _WIN32
    // Each value of the key maps a driver's device name to the port's name; a key that is
    // missing gives no values.
    QSettings key(QStringLiteral("HKEY_LOCAL_MACHINE\\hardware\\devicemap\\serialcomm"),
                  QSettings::NativeFormat);
    for (const QString& name : key.childKeys())
        list.append(key.value(name).toString());
#else
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        list.append(port.systemLocation());
#endif
}
