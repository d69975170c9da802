// What the session credential store does over any secret store backend, as one test class that
// takes a backend factory (see support/contracts/LoginItemServiceContract.h for the shape):
//
//   class SecretServiceCredentialsTest : public dz::test::SessionCredentialsContract {
//       Q_OBJECT
//   public:
//       SecretServiceCredentialsTest() : SessionCredentialsContract([this] { return m_store; }) {}
//   };
//
// The factory may hand out the same store every time: each case first deletes the items it
// uses (current and legacy service, accounts "session" and "subscriber").
#pragma once

#include "Platform/SecretStore.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class SessionCredentialsContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<SecretStore>()>;
    explicit SessionCredentialsContract(Factory factory);

private Q_SLOTS:
    void edgeCases_data();
    void edgeCases();
    void storeWithoutLogDoesTheSameAndRecordsNothing();
    void accountsAreSeparateItems();
    void recordsHoldNoSecret();

protected:
    // Deletes every item a case may have left.
    void clear(SecretStore &store);

private:
    Factory m_factory;
};

} // namespace dz::test
