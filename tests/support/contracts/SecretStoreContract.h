// What every secret store backend must do, as one test class that takes a backend factory
// (see LoginItemServiceContract.h for the shape). The factory may hand out the same store each
// time: every case works on services of its own.
#pragma once

#include "Platform/SecretStore.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class SecretStoreContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<SecretStore>()>;
    explicit SecretStoreContract(Factory factory);

private Q_SLOTS:
    void missingItemIsNotFound();
    void itemLifecycle();
    void bytesReadBackExactly_data();
    void bytesReadBackExactly();
    void itemsAreKeyedByServiceAndAccount();
    void updateMovesTheItemToAnotherService();
    void moveOntoAnExistingItemIsADuplicate();

private:
    // A service name no other case uses.
    QString freshService();

    Factory m_factory;
    int m_services = 0;
};

} // namespace dz::test
