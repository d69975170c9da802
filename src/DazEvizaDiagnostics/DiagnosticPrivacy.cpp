#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/ICUText.h"

#include "DazEvizaDiagnostics/CredentialDetector.h"

#include <QCryptographicHash>
#include <QHash>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace dz::DiagnosticPrivacy {

namespace {


// Prefixes of provider API keys: the usual "sk" of AI services' secret keys, the AI
// gateway's "gw" and the speech vendor's "vk".
//
// The three patterns are the log's own; each fires only where what it found looks like a
// credential, so the user's prose keeps its words. "bearer" and the key prefixes stand at a
// word start ("the bearer of bad news", "risk-assessment" and "task_queue_depth=12" stay),
// and a bearer token must look like one. A named value is taken whole when quoted; after "is",
// or after a colon in the middle of a sentence, it must look like a token ("The password is
// case-sensitive" stays).
constexpr const char16_t *bearerPattern = u"(?i)\\bbearer\\s+([A-Za-z0-9._~+/=-]+)";
constexpr const char16_t *namedPattern =
    u"(?i)(api[ _-]?key|access[ _-]?token|refresh[ _-]?token|token|password|secret)"
    u"[\"']?\\s*(?::|=|\\s+is\\s+)\\s*"
    // A YAML tag ("!!binary") stands before the value, not for it.
    u"(?:!!?[A-Za-z]+[ \\t]+)?"
    u"(?:\"((?:\\\\.|[^\"\\\\\\r\\n])+)(?=\")|'((?:\\\\.|[^'\\\\\\r\\n])+)(?=')|[\"']?([^\\s\"'&,;}]+))";
constexpr const char16_t *providerKeyPattern = u"(?i)\\b(sk|gw|vk)[-_]([A-Za-z0-9_-]{8,})";

bool acceptBearer(const CredentialDetector::Match &match) {
    return CredentialDetector::looksLikeToken(match.groupText(1));
}

bool acceptNamed(const CredentialDetector::Match &match) {
    const auto name = match.group(1);
    int valueGroup = 2;
    while (valueGroup <= 4 && match.group(valueGroup).first < 0) {
        ++valueGroup;
    }
    if (valueGroup > 4) {
        return false;
    }
    const auto value = match.group(valueGroup);
    const QStringView valueText = match.groupText(valueGroup);
    // A lone separator ("apikey == ...") is no value: the detector reads the comparison.
    if (valueText.contains(CredentialDetector::marker) ||
        std::none_of(valueText.begin(), valueText.end(), [](QChar c) { return c.isLetterOrNumber(); })) {
        return false;
    }
    const QStringView separator = match.text.mid(name.second, value.first - name.second);
    if (valueGroup < 4 || separator.contains(u'=')) {
        return true;
    }
    if (separator.contains(u':') && CredentialDetector::opensConfigLine(match.text, name.first)) {
        return true;
    }
    return CredentialDetector::looksLikeToken(valueText);
}

bool acceptProviderKey(const CredentialDetector::Match &match) {
    const QStringView tail = match.groupText(2);
    return std::any_of(tail.begin(), tail.end(), [](QChar c) { return c.isDigit() || c.isUpper(); });
}

using Acceptance = bool (*)(const CredentialDetector::Match &);

struct InlinePatterns {
    std::unique_ptr<icu::RegexPattern> any;
    std::array<std::unique_ptr<icu::RegexPattern>, 3> each;
    std::array<Acceptance, 3> accept{acceptBearer, acceptNamed, acceptProviderKey};
};

std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString &pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, parseError, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

const InlinePatterns &inlinePatterns() {
    static const InlinePatterns patterns = [] {
        InlinePatterns result;
        const std::array<icu::UnicodeString, 3> sources = {icu::UnicodeString(bearerPattern),
                                                           icu::UnicodeString(namedPattern),
                                                           icu::UnicodeString(providerKeyPattern)};
        icu::UnicodeString combined;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (i > 0) {
                combined += u'|';
            }
            combined += u"(?:";
            combined += sources[i];
            combined += u')';
            result.each[i] = compile(sources[i]);
        }
        result.any = compile(combined);
        return result;
    }();
    return patterns;
}

const QHash<QString, bool> &contentKeys() {
    static const QHash<QString, bool> keys = [] {
        QHash<QString, bool> set;
        for (const char *key :
             {"key", "input", "typedtext", "document", "documenttext", "documentbefore", "documentafter",
              "selectedtext", "targettext", "sourcetext", "analysistext", "original", "replacement", "title",
              "explanation", "requestbody", "responsebody", "requestjson", "responsejson", "errordescription",
              "pageurl", "pagetitle", "windowtitle", "accessibilityancestorpath",
              "focusedelementaccessibilityattributes", "webareaaccessibilityattributes",
              "windowaccessibilityattributes", "transcript"}) {
            set.insert(QString::fromLatin1(key), true);
        }
        return set;
    }();
    return keys;
}

bool computeIsCredentialKey(const QString &key) {
    const QString normalized = normalizedKey(key);
    for (const char *word : {"authorization", "apikey", "gatewaykey", "password", "secret", "credential"}) {
        if (normalized.contains(QLatin1String(word))) {
            return true;
        }
    }
    if (!normalized.contains(QLatin1String("token"))) {
        return false;
    }
    const bool counter = normalized.endsWith(QLatin1String("tokens")) ||
        normalized.endsWith(QLatin1String("tokencount")) || normalized.endsWith(QLatin1String("tokencounts")) ||
        normalized == QLatin1String("firsttokenlatencyms");
    return !counter;
}

struct CredentialKeyMemo {
    std::mutex lock;
    QHash<QString, bool> answers;
};

CredentialKeyMemo &memo() {
    static CredentialKeyMemo instance;
    return instance;
}

constexpr qsizetype memoCapacity = 1024;

} // namespace

QString normalizedKey(const QString &key) {
    const QString lower = key.toLower();
    QString result;
    result.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const char32_t scalar = scalarAt(lower, i);
        if (QChar::isLetterOrNumber(scalar)) {
            result.append(QStringView(QChar::fromUcs4(scalar)));
        }
    }
    return result;
}

bool metadataKeyRequiresFullFidelity(const QString &key) { return contentKeys().contains(normalizedKey(key)); }

bool isCredentialKey(const QString &key) {
    // A thread's own copy of the answers it found in the shared memo: the writer asks for the
    // same few keys on every line and takes no lock for them. It holds only keys the shared
    // memo holds, so it stays within the same capacity.
    thread_local QHash<QString, bool> front;
    // Before it, the last few keys asked for, compared whole: cheaper than hashing the key, and
    // a writer's lines carry the same few keys again and again. Each holds its own copy of the
    // key's text, so no later change of a caller's buffer can make it answer for another key.
    struct Recent {
        QString key;
        bool answer = false;
    };
    thread_local std::array<Recent, 8> recent;
    thread_local std::size_t nextRecent = 0;
    for (const Recent &entry : recent) {
        if (entry.key.size() == key.size() && !entry.key.isNull() && entry.key == key) {
            return entry.answer;
        }
    }
    const auto remember = [&](bool answer) {
        recent[nextRecent] = {QString(key.constData(), key.size()), answer};
        nextRecent = (nextRecent + 1) % recent.size();
    };
    if (const auto found = front.constFind(key); found != front.cend()) {
        remember(found.value());
        return found.value();
    }
    CredentialKeyMemo &m = memo();
    {
        std::lock_guard guard(m.lock);
        const auto found = m.answers.constFind(key);
        if (found != m.answers.cend()) {
            front.insert(found.key(), found.value());
            remember(found.value());
            return found.value();
        }
    }
    const bool answer = computeIsCredentialKey(key);
    // The memos keep their own copy of the text: the key may view a caller's buffer
    // (QString::fromRawData) that is changed or freed afterwards.
    const QString owned(key.constData(), key.size());
    bool remembered = false;
    {
        std::lock_guard guard(m.lock);
        if (m.answers.size() < memoCapacity) {
            m.answers.insert(owned, answer);
            remembered = true;
        } else {
            remembered = m.answers.contains(key);
        }
    }
    if (remembered) {
        front.insert(owned, answer);
        remember(answer);
    }
    return answer;
}

qsizetype credentialKeyMemoSize() {
    std::lock_guard guard(memo().lock);
    return memo().answers.size();
}

namespace {

// Whether any of the three patterns can match: each needs "bearer", a credential word ("key",
// "token", "password", "secret") or a "-" or "_" after a key prefix. Case-insensitive matching
// folds some non-ASCII letters to ASCII ones (U+017F to "s", U+212A to "k"), so a value with
// any non-ASCII unit is never ruled out here.
bool mayHoldInlineCredential(QStringView value) {
    // ASCII letters fold to lower case by one bit; no other ASCII unit lands on a letter.
    const auto folded = [](char16_t c) { return char16_t(c | 0x20); };
    const auto wordAt = [&](qsizetype at, const char *rest) {
        for (; *rest; ++rest, ++at) {
            if (at >= value.size() || folded(value[at].unicode()) != char16_t(*rest)) {
                return false;
            }
        }
        return true;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (c >= 0x80 || c == u'-' || c == u'_') {
            return true;
        }
        switch (folded(c)) {
        case u'b':
            if (wordAt(i + 1, "earer")) {
                return true;
            }
            break;
        case u'k':
            if (wordAt(i + 1, "ey")) {
                return true;
            }
            break;
        case u't':
            if (wordAt(i + 1, "oken")) {
                return true;
            }
            break;
        case u'p':
            if (wordAt(i + 1, "assword")) {
                return true;
            }
            break;
        case u's':
            if (wordAt(i + 1, "ecret")) {
                return true;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

// Whether the combined pattern finds anything, with one matcher per thread reset to each value.
bool anyInlineMatch(const icu::RegexPattern &any, const QString &value) {
    thread_local std::unique_ptr<icu::RegexMatcher> matcher;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icuAlias(value);
    if (!matcher) {
        matcher.reset(any.matcher(input, status));
        if (U_FAILURE(status) || !matcher) {
            matcher.reset();
            return true;
        }
    } else {
        matcher->reset(input);
    }
    const bool found = matcher->find(status);
    const bool answer = !(U_SUCCESS(status) && !found);
    matcher->reset(icu::UnicodeString()); // holds no alias of a value that may go away
    return answer;
}

} // namespace

namespace {

// Whether no pattern of the log or the detector can match anywhere in `value`. The shortest
// text any of them replaces is six units long ("?key=x", "a://b@"); and every one needs an
// ASCII letter or a colon, so a value of other ASCII characters only (numbers, durations,
// counts) holds nothing either. Non-ASCII units are never ruled out: case-insensitive matching
// folds some of them to ASCII letters.
bool cannotHoldCredential(QStringView value) {
    constexpr qsizetype shortestMatch = 6;
    if (value.size() < shortestMatch) {
        return true;
    }
    for (const QChar unit : value) {
        const char16_t c = unit.unicode();
        if (c >= 0x80 || c == u':' || (char16_t(c | 0x20) >= u'a' && char16_t(c | 0x20) <= u'z')) {
            return false;
        }
    }
    return true;
}

} // namespace

QString scrubInlineCredentials(const QString &value) {
    if (cannotHoldCredential(value)) {
        return value;
    }
    return scrubInlineCredentialsInFull(value);
}

QString scrubInlineCredentialsInFull(const QString &value) {
    // The log's own patterns first, then everything else a credential looks like.
    const InlinePatterns &patterns = inlinePatterns();
    bool any = true;
    if (patterns.any) {
        any = mayHoldInlineCredential(value) && anyInlineMatch(*patterns.any, value);
    }
    QString current = value;
    if (any) {
        for (std::size_t i = 0; i < patterns.each.size(); ++i) {
            if (patterns.each[i]) {
                current = CredentialDetector::replaceAccepted(*patterns.each[i], current, CredentialDetector::marker,
                                                               patterns.accept[i]);
            }
        }
    }
    return CredentialDetector::redact(current);
}

QString truncatedToCharacters(const QString &value, qsizetype cap) {
    // Every character takes at least one UTF-16 unit: a value that short is within the cap.
    if (value.size() <= cap) {
        return value;
    }
    return value.left(GraphemeClusters(value).prefixLength(cap));
}

QString fullFidelityValue(const QString &value, const QString &key) {
    if (isCredentialKey(key)) {
        return QString::fromLatin1(redacted);
    }
    return truncatedToCharacters(scrubInlineCredentials(value), fullFidelityCharacterCap);
}

QString redact(const QString &value, const QString &key) {
    if (metadataKeyRequiresFullFidelity(key)) {
        return QString::fromLatin1(contentRedacted);
    }
    const QString normalized = normalizedKey(key);
    if (normalized == QLatin1String("correctionid") || normalized == QLatin1String("correctionids")) {
        return QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
    }
    if (isCredentialKey(key)) {
        return QString::fromLatin1(redacted);
    }
    QString scrubbed = scrubInlineCredentials(value);
    scrubbed.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    scrubbed.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return truncatedToCharacters(scrubbed, normalCharacterCap);
}

} // namespace dz::DiagnosticPrivacy
