/*
 * Turns the state of a subscription store into what the account block shows, and runs sign-out and
 * account deletion against it. Reads go straight to the store each time, and its change signals
 * are passed on as the model's own, so the only state kept here is whether the deletion
 * confirmation is open. Each action logs itself first and then changes that flag or starts a
 * coroutine, which logs a second, finishing event once the store is done.
 */
#include "Features/Settings/AccountSectionModel.h"

#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Features/Settings/SettingsRules.h"

#include <QCoro/QCoroTask>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

// The detached halves of "Sign out" and "Delete forever": they keep the log and a guarded
// store, and reach the section only through its guarded pointer.
QCoro::Task<> signOutTask(QPointer<SubscriptionStore> store, std::shared_ptr<DiagnosticLogStore> log) {
    if (!store) {
        co_return;
    }
    // The store may be destroyed while this waits, so it is tested again below; without it the
    // finishing event is still written, just with no "signedIn" field.
    co_await store->signOut();
    DiagnosticFields extra;
    if (store) {
        extra.insert(u"signedIn"_s, flag(store->isSignedIn()));
    }
    AccountSectionModel::record(log.get(), store.data(), u"sign_out.finished"_s, extra);
}

// `close` is passed in because setConfirmingDeletion is private: the lambda made inside
// confirmDeletion may call it, this free function may not.
QCoro::Task<> deleteAccountTask(QPointer<SubscriptionStore> store, std::shared_ptr<DiagnosticLogStore> log,
                                QPointer<AccountSectionModel> section, std::function<void(AccountSectionModel &)> close) {
    if (store) {
        co_await store->deleteAccount();
    }
    DiagnosticFields extra;
    if (store) {
        extra.insert(u"signedIn"_s, flag(store->isSignedIn()));
    }
    AccountSectionModel::record(log.get(), store.data(), u"delete_account.finished"_s, extra);
    if (section) {
        close(*section);
    }
}

} // namespace

AccountSectionModel::AccountSectionModel(SubscriptionStore &store, std::shared_ptr<DiagnosticLogStore> log,
                                         QObject *parent)
    : QObject(parent), m_store(&store), m_log(std::move(log)) {
    connect(&store, &SubscriptionStore::accountChanged, this, &AccountSectionModel::accountChanged);
    // showsMessage depends on the account as well as the message but notifies through
    // messageChanged, so an account change has to raise that signal too, or the message line would
    // keep its old visibility.
    connect(&store, &SubscriptionStore::accountChanged, this, &AccountSectionModel::messageChanged);
    connect(&store, &SubscriptionStore::busyChanged, this, &AccountSectionModel::busyChanged);
    connect(&store, &SubscriptionStore::messageChanged, this, &AccountSectionModel::messageChanged);
}

AccountSectionModel::~AccountSectionModel() = default;

QObject *AccountSectionModel::storeObject() const { return m_store.data(); }

bool AccountSectionModel::signedIn() const { return m_store && m_store->account().has_value(); }

QString AccountSectionModel::title() const {
    return signedIn() ? SettingsRules::accountTitle(*m_store->account()) : QString();
}

QString AccountSectionModel::providerLine() const {
    return signedIn() ? SettingsRules::providerLine(*m_store->account()) : QString();
}

bool AccountSectionModel::busy() const { return m_store && m_store->busy(); }

QString AccountSectionModel::message() const { return m_store ? m_store->message().value_or(QString()) : QString(); }

// No separate null test is needed: signedIn() is true only while the store exists.
bool AccountSectionModel::showsMessage() const { return signedIn() && m_store->message().has_value(); }

void AccountSectionModel::setConfirmingDeletion(bool value) {
    if (value != m_confirmingDeletion) {
        m_confirmingDeletion = value;
        Q_EMIT confirmingDeletionChanged();
    }
}

void AccountSectionModel::record(DiagnosticLogStore *log, const SubscriptionStore *store, const QString &action,
                                 const DiagnosticFields &extra) {
    if (!log) {
        return;
    }
    // An `action` already in `extra` wins. The tasks above pass at most "signedIn", so a finished
    // sign-out is logged with "signedIn" and "sign_out.finished".
    DiagnosticFields metadata = extra;
    if (!metadata.contains(u"action"_s)) {
        metadata.insert(u"action"_s, action);
    }
    const QString message = store ? store->message().value_or(QString()) : QString();
    log->record(DiagnosticLogLevel::info, u"settings"_s, u"account.action"_s, std::nullopt, std::nullopt, std::nullopt,
                metadata, DiagnosticFields{{u"message"_s, message}});
}

void AccountSectionModel::signOut() {
    if (!m_store || busy()) {
        return;
    }
    record(m_log.get(), m_store, u"sign_out"_s);
    // A QCoro task starts running at the call and carries on after its handle is dropped, so the
    // event above must be recorded first to precede the finishing one.
    [[maybe_unused]] auto task = signOutTask(m_store, m_log);
}

void AccountSectionModel::requestDeletion() {
    if (!m_store || busy()) {
        return;
    }
    record(m_log.get(), m_store, u"delete_account.requested"_s);
    setConfirmingDeletion(true);
}

void AccountSectionModel::confirmDeletion() {
    if (!m_store) {
        return;
    }
    record(m_log.get(), m_store, u"delete_account.confirmed"_s);
    [[maybe_unused]] auto task = deleteAccountTask(m_store, m_log, QPointer(this),
                                                   [](AccountSectionModel &section) { section.setConfirmingDeletion(false); });
}

// Works without a store as well: record() then logs an empty message, and the confirmation still
// closes.
void AccountSectionModel::keepAccount() {
    record(m_log.get(), m_store, u"delete_account.kept"_s);
    setConfirmingDeletion(false);
}

} // namespace dz
