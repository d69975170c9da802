// Reads the ready file of the headless desktop fixture (tests/support/desktop-fixture.sh), for
// the tests and the benchmarks that run on that desktop. Qt Core only.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace dz::test {

// Exports DISPLAY and the private session bus named by the file in DZ_DESKTOP_READY_FILE.
// False when no desktop fixture runs (what needs it then skips).
inline bool useTestDesktop() {
    const QByteArray file = qgetenv("DZ_DESKTOP_READY_FILE");
    QFile ready(QString::fromLocal8Bit(file));
    if (file.isEmpty() || !ready.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool display = false;
    for (const QByteArray &line : ready.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            continue;
        }
        const QByteArray name = line.first(equals);
        QByteArray value = line.sliced(equals + 1);
        if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) {
            value = value.sliced(1, value.size() - 2);
        }
        if (name == "DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS") {
            qputenv(name.constData(), value);
            display |= name == "DISPLAY";
        }
    }
    return display;
}

} // namespace dz::test
