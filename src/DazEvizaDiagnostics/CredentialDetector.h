// Finds credentials in free text by their shape and removes them, for the log's redaction and
// the error tracker's scrubbing, which both run it after their own few patterns. It knows
// vendor tokens (AWS, GitHub, GitLab, Slack, Google, Stripe, AI providers, SendGrid, Twilio,
// npm, PyPI, Discord, Telegram, JWTs), the user-info part of every URL, private-key blocks
// (also JSON-escaped), header lines, secrets in URL queries, command-line flags and key-value
// assignments under a credential-like name.
//
//   const QString safe = dz::CredentialDetector::redact(u"curl https://bob:pw@db.example/x");
//   // "curl https://[REDACTED]@db.example/x"
//
// Contract: each rule is a table row (name, trigger literals, ICU expression, what to keep).
// One linear pass over the text looks for the trigger literals (and for long runs of token
// characters); an expression runs only anchored at a trigger, so text without triggers costs
// that one pass. What a rule keeps (a key name, a URL's scheme and host, a key block's armour
// lines) stays; the secret becomes "[REDACTED]", whole: a quoted value goes up to its closing
// quote. A value that already is a marker is left alone, so redacting twice changes nothing,
// and the output is never longer than the input plus the markers it added. Thread-safe.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace dz::CredentialDetector {

inline constexpr QStringView marker = u"[REDACTED]";

// The text with every credential the rules recognise replaced.
[[nodiscard]] QString redact(const QString &text);

// Only the user-info part of URLs: for a caller that cuts URLs at their first "?" or "#", which
// must see the user-info gone first (a password may hold a "#").
[[nodiscard]] QString redactUrlUserInfo(const QString &text);

// The names of the rules, in the order they win when two start at the same place.
[[nodiscard]] QStringList ruleNames();

// Value shapes shared with the log's and the tracker's own patterns, which fire on a keyword
// only when what follows looks like a secret rather than a word of prose.

// A run that looks like a token rather than a word: at least six characters with a digit, a
// capital after the first character or one of "._~+/=", or at least twenty characters. A
// value holding a marker is not one.
[[nodiscard]] bool looksLikeToken(QStringView value);

// True when the name that ends just before `nameEnd` opens its line, as in a configuration
// file, a diff, a list or a JSON object: before the name (and its own prefix such as "db_")
// stand only white space, a quote, list or diff markers, "{" or ",".
[[nodiscard]] bool opensConfigLine(QStringView text, qsizetype nameStart);

// One accepted or refused match of an expression, for the callers' own patterns.
struct Match {
    QStringView text;   // the whole text searched
    qsizetype start = 0;
    qsizetype end = 0;
    // Start and end of a capture group, or -1 when it did not take part.
    std::function<std::pair<qsizetype, qsizetype>(int)> group;

    [[nodiscard]] QStringView groupText(int index) const;
};

// Every match of `pattern` in `text` for which `accept` holds is replaced by `replacement`
// ("$1" and the like name capture groups, as in ICU); refused matches stay as they are.
[[nodiscard]] QString replaceAccepted(const icu::RegexPattern &pattern, const QString &text,
                                      QStringView replacement, const std::function<bool(const Match &)> &accept);

} // namespace dz::CredentialDetector
