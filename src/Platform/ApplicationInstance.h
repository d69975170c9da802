// The one running instance of the application. The first process claims it; a later one hands
// its application URLs (or a plain launch) to the first and ends without building anything, so
// a browser's sign-in callback or a second launch never starts a second assistant writing into
// the same field. The first process hears them as `activateRequested` and `openRequested`.
//
//   auto instance = dz::makeLinuxApplicationInstance();
//   switch (instance->claim(dz::ApplicationInstance::applicationURLs(arguments))) {
//   case dz::ApplicationInstance::Claim::forwarded: return 0;
//   ...
//
// Only arguments that parse strictly as URLs of the application's own scheme count as URLs;
// anything else on the command line is not handed on, and nothing here logs an argument.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace dz {

class ApplicationInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        primary,       // this process is the instance; later launches reach it
        forwarded,     // another process is the instance and took this launch
        forwardFailed, // another process holds the instance but did not answer
        alone,         // no instance can be claimed (no session bus): run and handle it here
    };

    static inline const QString applicationScheme = QStringLiteral("dazeviza-app");

    using QObject::QObject;
    ~ApplicationInstance() override = default;

    // Claims the instance, or hands `urls` (or, when empty, a plain launch) to its holder.
    virtual Claim claim(const QList<QUrl> &urls) = 0;

    // The arguments after the program that are URLs of the application's scheme, in order.
    [[nodiscard]] static QList<QUrl> applicationURLs(const QStringList &argumentsAfterProgram);
    // One outside text as an application URL, or nothing.
    [[nodiscard]] static std::optional<QUrl> applicationURL(const QString &text);

Q_SIGNALS:
    // A later launch without URLs (the user's launcher): show the application.
    void activateRequested();
    // A later launch with application URLs (the browser's callback, "dazeviza-app://settings").
    void openRequested(const QList<QUrl> &urls);
};

} // namespace dz
