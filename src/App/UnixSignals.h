// Turns SIGINT and SIGTERM into a Qt signal on the main thread, so the application stops
// through its normal shutdown path instead of dying inside a signal handler.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace dz {

class UnixSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; only one instance may exist at a time.
    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readSignal();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace dz
