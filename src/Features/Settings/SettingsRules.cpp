/*
 * Turns plain values into the texts and choices that the Settings page shows, keeping no state
 * between calls. SettingsModel feeds it the updater's versions, the key tap flag and typed words,
 * while the account functions build their lines from a SubscriberAccount.
 */
#include "Features/Settings/SettingsRules.h"

#include <QCoreApplication>

using namespace Qt::Literals::StringLiterals;

namespace dz::SettingsRules {

namespace {
// The optional comment is Qt's disambiguation and takes part in the lookup, so changing it can
// detach an existing translation.
QString tr(const char *text, const char *comment = nullptr) {
    return QCoreApplication::translate("SettingsView", text, comment);
}
} // namespace

std::optional<UpdateCard> updateCard(const std::optional<QString> &downloadedVersion,
                                     const std::optional<QString> &pendingVersion) {
    // With "2.1" downloaded and "2.2" pending, the card offers "2.1" with Restart. Only presence
    // counts: an empty string that is present still makes a card.
    if (downloadedVersion) {
        return UpdateCard{*downloadedVersion, tr("Restart")};
    }
    if (pendingVersion) {
        return UpdateCard{*pendingVersion, tr("Update", "Button: install the new version")};
    }
    return std::nullopt;
}

QString versionLine(const std::optional<QString> &shortVersion) {
    return u"DazEviza "_s + shortVersion.value_or(QString());
}

QString sendGuardSubtitle(bool keyTapActive) {
    return keyTapActive ? tr("In Slack, Messages, Mail and ChatGPT, Zeziz shows open typos before a message goes out.")
                        : tr("Unavailable until DazEviza has Accessibility access.");
}

// Stops at the first character that is neither space nor tab: " a" is accepted at its second
// character, while "" and " \t" run out and are refused.
bool canAddDictionaryWord(const QString &word) {
    for (const QChar c : word) {
        if (c != u' ' && c != u'\t') {
            return true;
        }
    }
    return false;
}

QString accountTitle(const SubscriberAccount &account) {
    if (account.email && !account.email->isEmpty()) {
        return *account.email;
    }
    return tr("Signed in");
}

QString providerName(const SubscriberAccount &account) {
    if (account.appleLinked) {
        return u"Apple"_s;
    }
    // An unset googleLinked counts as not linked. With both providers linked, the Apple test above
    // has already returned.
    if (account.googleLinked.value_or(false)) {
        return u"Google"_s;
    }
    return u"Apple"_s;
}

// The trailing space belongs to the translation key and separates the provider's name, so it must
// stay in both source and translations.
QString providerLine(const SubscriberAccount &account) { return tr("Signed in with ") + providerName(account); }

} // namespace dz::SettingsRules
