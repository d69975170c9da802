/*
 * Connects a column of sign-in buttons to two sources of state, the store set by the view and a
 * browser sign-in of its own. It keeps no copy of either, so busy and activeProvider are worked
 * out on each read, and changes in both sources are passed on as stateChanged to make QML read
 * again. A store must be set before a tap, since signIn drops the tap otherwise.
 */
#include "DazEvizaUI/Account/SignInButtonsModel.h"

#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaUI/ZuvEnvironment.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSignInButtons, "dz.ui.signin")

namespace dz {

SignInButtonsModel::SignInButtonsModel(QObject *parent) : QObject(parent) {}

SignInButtonsModel::~SignInButtonsModel() = default;

QObject *SignInButtonsModel::storeObject() const { return m_store.data(); }

void SignInButtonsModel::setStore(QObject *store) {
    // An object of another type casts to null and so clears the store, just as passing null does.
    auto *subscription = qobject_cast<SubscriptionStore *>(store);
    if (subscription == m_store) {
        return;
    }
    // Without this the previous store's busyChanged would go on raising stateChanged here.
    QObject::disconnect(m_storeBusy);
    m_store = subscription;
    if (m_store) {
        m_storeBusy = connect(m_store, &SubscriptionStore::busyChanged, this, &SignInButtonsModel::stateChanged);
    }
    Q_EMIT storeChanged();
    Q_EMIT stateChanged();
}

// Only the browser sign-in names a provider, so this is empty while busy() is true for an
// operation of the store alone.
QString SignInButtonsModel::activeProvider() const {
    return m_web && m_web->activeProvider() ? QString(rawValue(*m_web->activeProvider())) : QString();
}

bool SignInButtonsModel::busy() const { return (m_store && m_store->busy()) || (m_web && m_web->busy()); }

void SignInButtonsModel::signIn(const QString &provider) {
    const auto chosen = fromRawValue<AuthProvider>(provider);
    if (!chosen || !m_store) {
        return;
    }
    record(QStringLiteral("sign_in.tapped"), QStringLiteral("provider"), provider);
    if (!m_web) {
        ZuvEnvironment *environment = ZuvEnvironment::of(this);
        WebAuthenticationSession *session = environment->webAuthenticationSession();
        // m_web stays null on this path, so the next tap looks for a session again.
        if (!session) {
            qCWarning(lcSignInButtons) << "no browser session: the sign-in cannot start";
            return;
        }
        m_web = std::make_unique<WebSignIn>(WebSignIn::Dependencies{.session = *session, .clock = environment->clock()});
        connect(m_web.get(), &WebSignIn::activeProviderChanged, this, &SignInButtonsModel::stateChanged);
    }
    // The runner ends by itself (the callback, the user's cancel, or its time limit) and
    // refuses a second run of its own; the tap neither keeps nor cancels it.
    m_web->signIn(*chosen, *m_store);
}

void SignInButtonsModel::recordScreenShown() const {
    if (m_store) {
        record(QStringLiteral("sign_in_screen.shown"), QStringLiteral("providers"),
               providersValue(m_store->webSignInProviders()));
    }
}

QString SignInButtonsModel::providersValue(const QSet<AuthProvider> &providers) {
    QStringList values;
    for (const AuthProvider provider : providers) {
        values.append(QString(rawValue(provider)));
    }
    // A QSet has no fixed order; sorting makes the same providers give the same log value,
    // "apple,google" whichever comes first.
    std::sort(values.begin(), values.end());
    return values.join(u',');
}

void SignInButtonsModel::record(const QString &name, const QString &key, const QString &value) const {
    if (m_store && m_store->diagnosticLog()) {
        m_store->diagnosticLog()->record(DiagnosticLogLevel::info, WebSignIn::subsystem, name, std::nullopt,
                                         std::nullopt, std::nullopt, DiagnosticFields{{key, value}});
    }
}

} // namespace dz
