// The account block of the Settings page: who is signed in and with which provider, the store's
// busy state and message, the inline deletion confirmation, and the four actions, each logged as
// one "account.action" event (subsystem "settings") with its `action` and, in full fidelity, the
// store's message as content.
//
//   AccountSectionModel account(runtime.subscription(), runtime.diagnosticLog());
//   account.requestDeletion();     // logs "delete_account.requested", shows the confirmation
//   account.confirmDeletion();     // logs "delete_account.confirmed", deletes in a detached task
//
// Sign-out and deletion run as tasks that nothing cancels: they hold the store (through a
// guarded pointer) and the log, never this model, so closing the window lets them finish and
// write their closing event; the confirmation closes only while the model still exists. Main
// thread only.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticEvent.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace dz {

class DiagnosticLogStore;
class SubscriptionStore;

class AccountSectionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *store READ storeObject CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString title READ title NOTIFY accountChanged)
    Q_PROPERTY(QString providerLine READ providerLine NOTIFY accountChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool showsMessage READ showsMessage NOTIFY messageChanged)
    Q_PROPERTY(bool confirmingDeletion READ confirmingDeletion NOTIFY confirmingDeletionChanged)
public:
    AccountSectionModel(SubscriptionStore &store, std::shared_ptr<DiagnosticLogStore> log, QObject *parent = nullptr);
    ~AccountSectionModel() override;

    [[nodiscard]] QObject *storeObject() const;
    [[nodiscard]] bool signedIn() const;
    // The email, or "Signed in"; empty while signed out.
    [[nodiscard]] QString title() const;
    // "Signed in with " and the provider; empty while signed out.
    [[nodiscard]] QString providerLine() const;
    [[nodiscard]] bool busy() const;
    [[nodiscard]] QString message() const;
    // The cherry message line: only with both a message and an account.
    [[nodiscard]] bool showsMessage() const;
    [[nodiscard]] bool confirmingDeletion() const { return m_confirmingDeletion; }

    // "Sign out".
    Q_INVOKABLE void signOut();
    // "Delete account…".
    Q_INVOKABLE void requestDeletion();
    // "Delete forever".
    Q_INVOKABLE void confirmDeletion();
    // "Keep my account".
    Q_INVOKABLE void keepAccount();

    // One "account.action" event: `extra` with `action` added unless it holds one already.
    static void record(DiagnosticLogStore *log, const SubscriptionStore *store, const QString &action,
                       const DiagnosticFields &extra = {});

Q_SIGNALS:
    void accountChanged();
    void busyChanged();
    void messageChanged();
    void confirmingDeletionChanged();

private:
    void setConfirmingDeletion(bool value);

    QPointer<SubscriptionStore> m_store;
    std::shared_ptr<DiagnosticLogStore> m_log;
    bool m_confirmingDeletion = false;
};

} // namespace dz
