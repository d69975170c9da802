// What one column of sign-in buttons shows and does: whether it is busy (the store runs a user
// operation, or this column's own browser sign-in runs), which provider runs, and the tap that
// starts a sign-in. Each column owns its runner, made on the first tap over the browser session
// of the engine's environment (ZuvEnvironment), so two columns never share a running sign-in.
//
//   SignInButtonsModel { id: model; store: subscriptionStore }
//   ChunkyButton { enabled: !model.busy; onClicked: model.signIn("apple") }
//
// Events go to the store's log ("sign_in.tapped", "sign_in_screen.shown"); a store without a log
// logs nothing and everything else is unchanged.
#pragma once

#include "DazEvizaBilling/AuthProvider.h"
#include "DazEvizaBilling/WebSignIn.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace dz {

class SubscriptionStore;

class SignInButtonsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The account store (a SubscriptionStore), given by the view's host.
    Q_PROPERTY(QObject *store READ storeObject WRITE setStore NOTIFY storeChanged)
    // "apple", "google", or empty while no sign-in of this column runs.
    Q_PROPERTY(QString activeProvider READ activeProvider NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    explicit SignInButtonsModel(QObject *parent = nullptr);
    ~SignInButtonsModel() override;

    [[nodiscard]] QObject *storeObject() const;
    void setStore(QObject *store);
    [[nodiscard]] QString activeProvider() const;
    [[nodiscard]] bool busy() const;

    // A provider button's tap: logs it and starts this column's sign-in; returns at once.
    Q_INVOKABLE void signIn(const QString &provider);
    // The sign-in screen came into view.
    Q_INVOKABLE void recordScreenShown() const;

    // The raw values of `providers`, sorted and joined by ",".
    [[nodiscard]] static QString providersValue(const QSet<AuthProvider> &providers);

Q_SIGNALS:
    void storeChanged();
    void stateChanged();

private:
    void record(const QString &name, const QString &key, const QString &value) const;

    QPointer<SubscriptionStore> m_store;
    QMetaObject::Connection m_storeBusy;
    std::unique_ptr<WebSignIn> m_web;
};

} // namespace dz
