// The Settings page's small decisions, apart from its views: the update card, the version line,
// the send guard's subtitle, when the dictionary's Add button is enabled, and the account
// section's identity lines. Texts are translated on every call ("SettingsView" context).
//
//   auto card = SettingsRules::updateCard(updater.downloadedVersion(), updater.pendingVersion());
//   if (card) show(card->version, card->actionTitle);
//
// Pure; any thread.
#pragma once

#include "DazEvizaBilling/AccountWireTypes.h"

#include <QString>

#include <optional>

namespace dz::SettingsRules {

struct UpdateCard {
    QString version;
    QString actionTitle; // "Restart" for a downloaded update, else "Update"
    friend bool operator==(const UpdateCard &, const UpdateCard &) = default;
};

// The downloaded version first, else the pending one; none without either.
[[nodiscard]] std::optional<UpdateCard> updateCard(const std::optional<QString> &downloadedVersion,
                                                   const std::optional<QString> &pendingVersion);
// "DazEviza " and the build's short version, or nothing after the space.
[[nodiscard]] QString versionLine(const std::optional<QString> &shortVersion);
[[nodiscard]] QString sendGuardSubtitle(bool keyTapActive);
// Whether the typed word, trimmed of spaces and tabs at both ends, is not empty. Line breaks
// count as text here; the store trims them and then adds nothing.
[[nodiscard]] bool canAddDictionaryWord(const QString &word);
// The account's email, or "Signed in" when it has none.
[[nodiscard]] QString accountTitle(const SubscriberAccount &account);
// "Apple" when linked to Apple, else "Google" when linked to Google, else "Apple".
[[nodiscard]] QString providerName(const SubscriberAccount &account);
// "Signed in with " and the provider.
[[nodiscard]] QString providerLine(const SubscriberAccount &account);

} // namespace dz::SettingsRules
