#include "DazEvizaDiagnostics/CredentialDetector.h"

#include "DazEvizaCore/Text/ICUText.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dz::CredentialDetector {

namespace {

// The value alternatives every key-like rule shares: a double-, single- or back-quoted value
// whole (its quotes stay), or an unquoted run. None starts at a marker, so a second pass finds
// nothing new.
#define DZ_NOT_MARKER u"(?!\\[REDACTED\\])"
#define DZ_QUOTED_VALUE                                                                          \
    u"\"" DZ_NOT_MARKER u"((?:\\\\.|[^\"\\\\\\r\\n])+)\"|'" DZ_NOT_MARKER u"((?:\\\\.|[^'\\\\\\r\\n])+)'|`" \
    DZ_NOT_MARKER u"([^`\\\\\\r\\n]+)`"

struct Trigger {
    const char *literal;
    bool ignoreCase;
};

struct Rule {
    const char16_t *name;
    std::vector<Trigger> triggers;
    bool onLongRun = false; // also tried where a run of 20 token characters starts
    const char16_t *expression;
    uint32_t flags = 0;
    const char *keeps; // what of the match stays; the first capture group that took part goes
    // Where to try the expression for a trigger found at `hit` (-1: not here).
    qsizetype (*anchor)(QStringView text, qsizetype hit) = nullptr;
    bool (*accept)(const Match &match) = nullptr;
};

bool isTokenCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
        c == u'-';
}

bool isNameCharacter(char16_t c) { return isTokenCharacter(c) || c == u'.'; }

char16_t foldASCII(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

QString normalizedName(QStringView name) {
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (c.isLetterOrNumber()) {
            result.append(c.toLower());
        }
    }
    return result;
}

bool endsWithAny(const QString &text, std::initializer_list<const char *> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](const char *suffix) { return text.endsWith(QLatin1String(suffix)); });
}

// Names that contain a credential word but count or describe rather than hold one.
bool namesNoSecret(const QString &normalized) {
    return endsWithAny(normalized, {"tokens", "tokencount", "tokencounts", "firsttokenlatencyms", "count", "counts",
                                    "limit", "length", "len", "size", "type", "url", "uri", "endpoint", "path", "file",
                                    "ttl", "expiry", "expires", "expiresat", "expiresin", "hint", "policy",
                                    "enabled", "required", "label"});
}

// Values that stand for no secret: empty words, a lone separator, references to a variable or
// a format argument elsewhere.
bool isPlaceholder(QStringView value) {
    if (value.isEmpty() || value.contains(marker)) {
        return true;
    }
    if (std::none_of(value.begin(), value.end(), [](QChar c) { return c.isLetterOrNumber(); })) {
        return true;
    }
    if (value.startsWith(u"${") || value.startsWith(u"$(") || value.startsWith(u"{{") || value == u"%s" ||
        value.startsWith(u"%(")) {
        return true;
    }
    // Documentation's stand-ins: "<phrase>", "[user" of "[user@]host".
    if ((value.startsWith(u'<') && value.endsWith(u'>')) || value.startsWith(u'[')) {
        return true;
    }
    if (value.size() > 1 && value[0] == u'$' &&
        std::all_of(value.begin() + 1, value.end(),
                    [](QChar c) { return c.isUpper() || c.isDigit() || c == u'_'; })) {
        return true;
    }
    for (const char *word : {"null", "none", "nil", "true", "false", "undefined"}) {
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The first capture group that took part: the secret of every rule below.
std::pair<qsizetype, qsizetype> valueSpan(const Match &match) {
    for (int index = 1; index < 8; ++index) {
        const auto span = match.group(index);
        if (span.first >= 0) {
            return span;
        }
    }
    return {-1, -1};
}

QStringView valueOf(const Match &match) {
    const auto [start, end] = valueSpan(match);
    return start < 0 ? QStringView() : match.text.mid(start, end - start);
}

// True when [from, to) begins or ends inside a marker already in the text: rewriting part of a
// marker is how a second pass would differ from the first. (A span may hold whole markers: a
// header line's value swallows what the log's own patterns took out of it.)
bool cutsMarker(QStringView text, qsizetype from, qsizetype to) {
    const auto inside = [text](qsizetype at) {
        const qsizetype found = text.indexOf(marker, std::max<qsizetype>(0, at - marker.size() + 1));
        return found >= 0 && found < at;
    };
    return inside(from) || inside(to);
}

bool acceptAnyValue(const Match &match) { return !isPlaceholder(valueOf(match)); }

bool acceptWithDigit(const Match &match) {
    const QStringView value = valueOf(match);
    return !isPlaceholder(value) &&
        std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

bool acceptKeyValue(const Match &match) {
    const auto [valueStart, valueEnd] = valueSpan(match);
    if (valueStart < 0) {
        return false;
    }
    const QStringView value = match.text.mid(valueStart, valueEnd - valueStart);
    // A key block is left to its own rule, which keeps the armour lines.
    if (isPlaceholder(value) || value.startsWith(u"-----")) {
        return false;
    }
    qsizetype nameStart = match.start;
    while (nameStart > 0 && isNameCharacter(match.text[nameStart - 1].unicode())) {
        --nameStart;
    }
    qsizetype nameEnd = match.start;
    while (nameEnd < match.end && isNameCharacter(match.text[nameEnd].unicode())) {
        ++nameEnd;
    }
    if (namesNoSecret(normalizedName(match.text.mid(nameStart, nameEnd - nameStart)))) {
        return false;
    }
    const QStringView separator = match.text.mid(nameEnd, valueStart - nameEnd);
    const bool quoted = valueStart > 0 && QStringView(u"\"'`").contains(match.text[valueStart - 1]);
    // The short name also passes a test or a ball: its value must be quoted or look like a token.
    const QStringView matchedName = match.text.mid(match.start, match.end - match.start);
    if (matchedName.startsWith(u"pass", Qt::CaseInsensitive) && !matchedName.startsWith(u"passw", Qt::CaseInsensitive) &&
        !matchedName.startsWith(u"passphrase", Qt::CaseInsensitive)) {
        return quoted || looksLikeToken(value);
    }
    // Too short to be a secret: "secret_value = 42" is a setting, not a credential.
    const bool numeric = std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
    if (!quoted && (value.size() < 4 || (numeric && value.size() < 6))) {
        return false;
    }
    if (quoted || separator.contains(u'=') || separator.contains(u'>')) {
        return true;
    }
    // A colon in the middle of a sentence ("the secret: patience") is prose unless what
    // follows looks like a token.
    return opensConfigLine(match.text, nameStart) || looksLikeToken(value);
}

// A value that reads as key material rather than a word, a path or a setting: a run of
// hexadecimal digits, or a run of token characters that mixes classes and has the spread of
// characters random output has. Both at least 16 characters.
bool looksRandom(QStringView value) {
    if (value.size() < 16 || value.contains(marker)) {
        return false;
    }
    int lower = 0;
    int upper = 0;
    int digits = 0;
    int symbols = 0;
    bool hex = true;
    std::array<int, 128> counts{};
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u >= 128) {
            return false;
        }
        ++counts[u];
        if (u >= u'a' && u <= u'z') {
            ++lower;
            hex = hex && u <= u'f';
        } else if (u >= u'A' && u <= u'Z') {
            ++upper;
            hex = hex && u <= u'F';
        } else if (u >= u'0' && u <= u'9') {
            ++digits;
        } else if (QStringView(u"+/=_-.~").contains(c)) {
            ++symbols;
            hex = false;
        } else {
            return false;
        }
    }
    if (hex && digits >= 2 && lower + upper >= 2 && (lower == 0 || upper == 0)) {
        return true;
    }
    const int classes = (lower > 0) + (upper > 0) + (digits > 0) + (symbols > 0);
    if (digits < 1 || classes < 3) {
        return false;
    }
    double entropy = 0;
    for (const int count : counts) {
        if (count > 0) {
            const double p = double(count) / double(value.size());
            entropy -= p * std::log2(p);
        }
    }
    return entropy >= 3.3;
}

// A value after a name that ends like a secret's (".._key", "..Secret", "..token"): taken only
// when it looks random, so settings and paths under such names stay.
bool acceptSecretAssignment(const Match &match) {
    const QStringView value = valueOf(match);
    if (isPlaceholder(value) || !looksRandom(value)) {
        return false;
    }
    qsizetype nameEnd = match.start;
    while (nameEnd < match.end && isNameCharacter(match.text[nameEnd].unicode())) {
        ++nameEnd;
    }
    return !namesNoSecret(normalizedName(match.text.mid(match.start, nameEnd - match.start)));
}

// A key block whose BEGIN line was cut off: at least one line's worth of its body.
bool acceptKeyTail(const Match &match) {
    const QStringView body = valueOf(match);
    qsizetype material = 0;
    for (const QChar c : body) {
        material += c.isLetterOrNumber() || c == u'+' || c == u'/';
    }
    return material >= 40 && !body.contains(marker);
}

bool acceptCommandLineValue(const Match &match) {
    const QStringView value = valueOf(match);
    if (isPlaceholder(value) || value.startsWith(u'-')) {
        return false;
    }
    // Documentation names a flag in a sentence ("use the --password flag to ..."): a plain
    // word of prose after a space is not its value. A quoted value or one after "=" is.
    const auto [start, end] = valueSpan(match);
    const QChar before = match.text[start - 1];
    if (before == u' ' || before == u'\t') {
        for (const char *word : {"flag", "option", "options", "argument", "parameter", "switch", "is", "to", "and",
                                 "or", "with", "for", "when", "if", "the", "a", "an", "in", "on", "of", "as"}) {
            if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
                return false;
            }
        }
    }
    return true;
}

// Base64 of a login, not a word of code ("self._auth = credentials").
bool acceptTokenValue(const Match &match) {
    const QStringView value = valueOf(match);
    return !isPlaceholder(value) && looksLikeToken(value);
}

// A user:password pair after curl's user option: a numeric pair is a user and group id
// ("docker run -u 1000:1000").
bool acceptUserPassword(const Match &match) {
    const QStringView value = valueOf(match);
    return !isPlaceholder(value) &&
        !std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
}

bool acceptHeaderValue(const Match &match) {
    // The log's or tracker's own patterns may already have taken a part ("csrftoken=..."): what
    // is left around the markers decides.
    QString rest = valueOf(match).toString();
    rest.remove(marker.toString());
    if (isPlaceholder(rest)) {
        return false;
    }
    const QStringView line = match.text.mid(match.start, match.end - match.start);
    if (line.startsWith(u"set-cookie", Qt::CaseInsensitive) || line.startsWith(u"cookie", Qt::CaseInsensitive)) {
        return rest.contains(u'=');
    }
    for (const QStringView part : QStringView(rest).split(u' ', Qt::SkipEmptyParts)) {
        if (looksLikeToken(part)) {
            return true;
        }
    }
    return false;
}

bool acceptQueryValue(const Match &match) {
    if (isPlaceholder(valueOf(match))) {
        return false;
    }
    const qsizetype equals = match.text.indexOf(u'=', match.start);
    const QString name = normalizedName(match.text.mid(match.start + 1, equals - match.start - 1));
    return !namesNoSecret(name) &&
        endsWithAny(name, {"key", "token", "secret", "password", "passwd", "pwd", "pass", "signature", "sig",
                           "credential", "auth", "assertion", "jwt"});
}

// A URL's scheme starts a little before the "://" that triggered the rule.
qsizetype schemeStart(QStringView text, qsizetype hit) {
    qsizetype start = hit;
    while (start > 0 && hit - start < 32) {
        const char16_t c = text[start - 1].unicode();
        if (!(isTokenCharacter(c) || c == u'+' || c == u'.') || c == u'_') {
            break;
        }
        --start;
    }
    while (start < hit && !text[start].isLetter()) {
        ++start;
    }
    return start < hit ? start : -1;
}

// A query parameter's name: the trigger is its end ("key="), the expression starts at the "?"
// or "&" before it.
qsizetype queryParameterStart(QStringView text, qsizetype hit) {
    qsizetype start = hit;
    while (start > 0 && hit - start < 64 && isTokenCharacter(text[start - 1].unicode())) {
        --start;
    }
    // A fragment ("#access_token=") and a matrix parameter carry them as well as a query.
    return (start > 0 && QStringView(u"?&#;").contains(text[start - 1])) ? start - 1 : -1;
}

// Whether a separator can follow the trigger word at `hit` as the secret-assignment rule reads
// it ("s", a quote, blanks, then "=", ":" or " value="). Prose says "key", "token" and "secret"
// often and almost never with a separator after them: without this check the rule's expression
// ran at each of them.
bool separatorFollowsTrigger(QStringView text, qsizetype hit) {
    static constexpr std::u16string_view triggers[] = {u"signature", u"secret", u"token", u"salt", u"key"};
    qsizetype at = -1;
    for (const std::u16string_view trigger : triggers) {
        const auto length = static_cast<qsizetype>(trigger.size());
        if (text.size() - hit < length) {
            continue;
        }
        bool same = true;
        for (qsizetype k = 0; k < length && same; ++k) {
            same = foldASCII(text[hit + k].unicode()) == trigger[static_cast<std::size_t>(k)];
        }
        if (same) {
            at = hit + length;
            break;
        }
    }
    if (at < 0) {
        return false;
    }
    if (at < text.size() && foldASCII(text[at].unicode()) == u's') {
        ++at;
    }
    if (at < text.size() && (text[at] == u'"' || text[at] == u'\'')) {
        ++at;
    }
    const qsizetype blanksFrom = at;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) {
        ++at;
    }
    if (at >= text.size()) {
        return false;
    }
    if (text[at] == u'=' || text[at] == u':') {
        return true;
    }
    return at > blanksFrom && text.mid(at, 5).compare(u"value", Qt::CaseInsensitive) == 0;
}

// A name that holds a secret starts some way before the word that triggered the rule.
qsizetype secretNameStart(QStringView text, qsizetype hit) {
    if (!separatorFollowsTrigger(text, hit)) {
        return -1;
    }
    qsizetype start = hit;
    while (start > 0 && hit - start < 64 && isNameCharacter(text[start - 1].unicode())) {
        --start;
    }
    while (start < hit && (text[start] == u'.' || text[start] == u'-')) {
        ++start;
    }
    return start;
}

// Tokens whose documented shape puts a fixed run of characters before the marked part.
template <qsizetype Back>
qsizetype charactersBack(QStringView, qsizetype hit) {
    return hit >= Back ? hit - Back : -1;
}

// The body of a key block that lost its BEGIN line runs back from the END line over base64
// lines (also JSON-escaped ones).
qsizetype keyTailStart(QStringView text, qsizetype hit) {
    qsizetype start = hit;
    while (start > 0) {
        const QChar c = text[start - 1];
        const bool escapedBreak = (c == u'n' || c == u'r') && start >= 2 && text[start - 2] == u'\\';
        if (escapedBreak) {
            start -= 2;
        } else if (c.unicode() < 128 && (c.isLetterOrNumber() || c == u'+' || c == u'/' || c == u'=' || c.isSpace())) {
            --start;
        } else {
            break;
        }
    }
    // From the first character of the body on: not the white space or escapes before it.
    while (start < hit && (text[start].isSpace() || (text[start] == u'\\' && start + 1 < hit))) {
        start += text[start] == u'\\' ? 2 : 1;
    }
    return start < hit ? start : -1;
}

// A bot token's numeric id stands before the colon that precedes the long run.
qsizetype botIdStart(QStringView text, qsizetype hit) {
    if (hit < 2 || text[hit - 1] != u':') {
        return -1;
    }
    qsizetype start = hit - 1;
    while (start > 0 && text[start - 1].isDigit()) {
        --start;
    }
    return start < hit - 1 ? start : -1;
}

const std::vector<Rule> &rules() {
    static const std::vector<Rule> table = {
        {u"private-key-block",
         {{"-----BEGIN", false}},
         false,
         // Possessive runs: one backtracking state per dash rather than per character, so a
         // long text after a block that lost its END line cannot exhaust the matcher's stack.
         u"-----BEGIN[ A-Z0-9]{0,40}PRIVATE KEY(?: BLOCK)?-----((?:[^-]++|-(?!----END))++)",
         0,
         "the BEGIN and END armour lines",
         nullptr,
         acceptAnyValue},
        {u"url-user-info",
         {{"://", false}},
         false,
         u"[A-Za-z][A-Za-z0-9+.-]*://([^\\s/?\"'<>\\\\]+)@",
         0,
         "the scheme, the \"@\" and the host",
         schemeStart,
         acceptAnyValue},
        {u"header-line",
         {{"set-cookie", true},
          {"cookie", true},
          {"proxy-authorization", true},
          {"authorization", true},
          {"x-api-key", true},
          {"api-key", true},
          {"x-auth-token", true},
          {"private-token", true},
          {"x-amz-security-token", true}},
         false,
         u"\\b(?:set-cookie|cookie|proxy-authorization|authorization|x-api-key|api-key|x-auth-token|private-token|"
         // The plain line, or the name and the value quoted as in JSON or a dictionary in code.
         // The value may start with a marker: another pattern may have taken the scheme word
         // ("token") for the value and left the credential after it.
         u"x-amz-security-token)(?:[ \\t]*:[ \\t]*|[\"'][ \\t]*:[ \\t]*[\"'])("
         u"[^\\s\"'\\\\](?:[^\\r\\n\"'\\\\]|\\\\(?![nrt\"'\\\\]))*?)(?=[ \\t]*(?:$|[\\r\\n\"']|\\\\[nrt\"'\\\\]))",
         UREGEX_CASE_INSENSITIVE,
         "the header name and its colon",
         nullptr,
         acceptHeaderValue},
        {u"aws-access-key-id",
         {{"AKIA", false}, {"ASIA", false}},
         false,
         u"\\b((?:AKIA|ASIA)[A-Z0-9]{16})\\b",
         0,
         "nothing",
         nullptr,
         acceptAnyValue},
        {u"github-token",
         {{"ghp_", false}, {"gho_", false}, {"ghs_", false}, {"ghu_", false}, {"ghr_", false}, {"github_pat_", false}},
         false,
         u"\\b(gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,})\\b",
         0,
         "nothing",
         nullptr,
         acceptAnyValue},
        // Every token kind GitLab documents, with the routing suffix of newer tokens.
        {u"gitlab-token",
         {{"glpat-", false}, {"gldt-", false}, {"glrt-", false}, {"glptt-", false}, {"glcbt-", false},
          {"glimt-", false}, {"gloas-", false}, {"glsoat-", false}, {"glffct-", false}, {"glft-", false},
          {"glagent-", false}, {"glwt-", false}},
         false,
         u"\\b(gl(?:pat|dt|rt|ptt|cbt|imt|oas|soat|ffct|ft|agent|wt)-[A-Za-z0-9_-]{20,}"
         u"(?:\\.[0-9a-z]{1,4}\\.[0-9a-z]{5,12})?)",
         0, "nothing", nullptr, acceptAnyValue},
        {u"slack-token", {{"xox", false}, {"xapp-", false}}, false,
         u"\\b(xox[abposrec]-[A-Za-z0-9-]{10,}|xapp-[0-9]-[A-Za-z0-9]+-[0-9]+-[A-Za-z0-9]+)", 0, "nothing", nullptr,
         acceptAnyValue},
        // Prefixes the providers document for their tokens and keys.
        {u"documented-token",
         {{"shpat_", false}, {"shpca_", false}, {"shppa_", false}, {"shpss_", false}, {"hf_", false},
          {"dckr_pat_", false}, {"dop_v1_", false}, {"doo_v1_", false}, {"dor_v1_", false}, {"whsec_", false},
          {"GOCSPX-", false}, {"ya29.", false}, {"1//0", false}, {"ATATT3", false}, {"ATBB", false},
          {"dapi", false}, {"PMAK-", false}, {"lin_api_", false}, {"lin_oauth_", false}, {"ntn_", false},
          {"secret_", false}, {"hvs.", false}, {"hvb.", false}, {"hvr.", false}, {"sntrys_", false},
          {"sntryu_", false}, {"glsa_", false}, {"glc_", false}, {"NRAK-", false}, {"NRII-", false},
          {"AGE-SECRET-KEY-1", false}, {"key-", false}, {"HRKU-", false}, {"dp.", false}, {"pul-", false},
          {"figd_", false}, {"EAAA", false}, {"sq0atp-", false}, {"sq0csp-", false}, {"nfp_", false},
          {"sbp_", false}, {"pscale_", false}, {"rubygems_", false}, {"access_token$", false}},
         false,
         u"\\b(shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32}|hf_[A-Za-z]{30,40}|dckr_pat_[A-Za-z0-9_-]{20,}"
         u"|do[por]_v1_[a-f0-9]{64}|whsec_[A-Za-z0-9+/=]{24,}|GOCSPX-[A-Za-z0-9_-]{20,}|ya29\\.[A-Za-z0-9_-]{20,}"
         u"|1//0[A-Za-z0-9_-]{30,}|ATATT3[A-Za-z0-9_=-]{100,}|ATBB[A-Za-z0-9]{28,}|dapi[a-f0-9]{32}(?:-[0-9])?"
         u"|PMAK-[a-f0-9]{24}-[a-f0-9]{34}|lin_(?:api|oauth)_[A-Za-z0-9]{32,}|ntn_[A-Za-z0-9]{40,}"
         u"|secret_[A-Za-z0-9]{43}|hv[sbr]\\.[A-Za-z0-9_-]{20,}|sntry[su]_[A-Za-z0-9+/=_-]{30,}"
         u"|gl(?:sa|c)_[A-Za-z0-9+/=_]{32,}|NRAK-[A-Z0-9]{27}|NRII-[A-Za-z0-9_-]{32}|AGE-SECRET-KEY-1[0-9A-Z]{58}"
         u"|key-[a-f0-9]{32}|HRKU-[A-Za-z0-9_-]{20,}|dp\\.(?:pt|st|sa|ct|scim|audit)\\.[A-Za-z0-9]{40,}"
         u"|pul-[a-f0-9]{40}|figd_[A-Za-z0-9_-]{40,}|EAAA[A-Za-z0-9_-]{60,}|sq0(?:atp|csp)-[A-Za-z0-9_-]{22,}"
         u"|nfp_[A-Za-z0-9]{36}|sbp_[a-f0-9]{40}|pscale_(?:tkn|pw|oauth)_[A-Za-z0-9_.-]{32,}|rubygems_[a-f0-9]{48}"
         u"|access_token\\$production\\$[a-z0-9]{16}\\$[a-f0-9]{32})(?![A-Za-z0-9_-])",
         0, "nothing", nullptr, acceptAnyValue},
        {u"mailchimp-key", {{"-us", false}}, false, u"\\b([a-f0-9]{32}-us[0-9]{1,2})\\b", 0, "nothing",
         charactersBack<32>, acceptAnyValue},
        {u"azure-client-secret", {{"Q~", false}}, false, u"([A-Za-z0-9_~.-]{3}[0-9]Q~[A-Za-z0-9_~.-]{31,34})", 0,
         "nothing", charactersBack<4>, acceptWithDigit},
        {u"terraform-token", {{".atlasv1.", false}}, false, u"\\b([A-Za-z0-9]{14}\\.atlasv1\\.[A-Za-z0-9_=-]{60,})",
         0, "nothing", charactersBack<14>, acceptAnyValue},
        {u"webhook-url",
         {{"hooks.slack.com/", true}, {"/api/webhooks/", true}},
         false,
         u"(?:hooks\\.slack\\.com/(?:services|workflows|triggers)/|/api/webhooks/)([A-Za-z0-9_/-]{16,})",
         UREGEX_CASE_INSENSITIVE, "the host and the path's fixed part", nullptr, acceptWithDigit},
        {u"private-key-tail",
         {{"-----END", false}},
         false,
         u"((?:[A-Za-z0-9+/=\\s]|\\\\[nr])++)(?=-----END[ A-Z0-9]{0,40}PRIVATE KEY)",
         0, "the END armour line", keyTailStart, acceptKeyTail},
        {u"google-api-key", {{"AIza", false}}, false, u"\\b(AIza[0-9A-Za-z_-]{35})", 0, "nothing", nullptr,
         acceptAnyValue},
        {u"stripe-key",
         {{"sk_live_", false}, {"sk_test_", false}, {"rk_live_", false}, {"rk_test_", false}, {"pk_live_", false},
          {"pk_test_", false}},
         false,
         u"\\b([srp]k_(?:live|test)_[A-Za-z0-9]{10,})",
         0,
         "nothing",
         nullptr,
         acceptAnyValue},
        // Not an algorithm of a security key ("sk-ssh-ed25519@openssh.com").
        {u"provider-key", {{"sk-", false}}, false, u"\\b(sk-[A-Za-z0-9_-]{20,}+)(?!@)", 0, "nothing", nullptr,
         acceptWithDigit},
        {u"sendgrid-key", {{"SG.", false}}, false, u"\\b(SG\\.[A-Za-z0-9_-]{16,}\\.[A-Za-z0-9_-]{16,})", 0,
         "nothing", nullptr, acceptAnyValue},
        {u"twilio-key", {{"SK", false}, {"AC", false}}, false, u"\\b((?:SK|AC)[0-9a-fA-F]{32})\\b", 0, "nothing",
         nullptr, acceptWithDigit},
        {u"npm-token", {{"npm_", false}}, false, u"\\b(npm_[A-Za-z0-9]{36})\\b", 0, "nothing", nullptr,
         acceptAnyValue},
        {u"pypi-token", {{"pypi-", false}}, false, u"\\b(pypi-[A-Za-z0-9_-]{50,})", 0, "nothing", nullptr,
         acceptAnyValue},
        {u"jwt", {{"eyJ", false}}, false, u"\\b(eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]*)", 0,
         "nothing", nullptr, acceptAnyValue},
        {u"discord-bot-token", {}, true,
         u"\\b([MNO][A-Za-z0-9_-]{23,27}\\.[A-Za-z0-9_-]{6,7}\\.[A-Za-z0-9_-]{27,40})(?![A-Za-z0-9_-])", 0, "nothing", nullptr,
         acceptWithDigit},
        {u"telegram-bot-token", {}, true, u"\\b([0-9]{8,10}:[A-Za-z0-9_-]{35})(?![A-Za-z0-9_-])", 0, "nothing", botIdStart,
         acceptAnyValue},
        {u"url-query-secret",
         {{"key=", true}, {"token=", true}, {"secret=", true}, {"password=", true}, {"passwd=", true},
          {"pwd=", true}, {"pass=", true}, {"signature=", true}, {"sig=", true}, {"credential=", true},
          {"auth=", true}},
         false,
         u"[?&][A-Za-z0-9_-]+=(" DZ_NOT_MARKER u"[^&#\\s\"'<>]+)",
         0,
         "the parameter's name and \"=\"",
         queryParameterStart,
         acceptQueryValue},
        {u"command-line-flag",
         {{"--password", true}, {"--passwd", true}, {"--pass", true}, {"--token", true}, {"--api-key", true},
          {"--api_key", true}, {"--apikey", true}, {"--secret", true}, {"--client-secret", true},
          {"--client_secret", true}, {"--access-key", true}, {"--access_key", true}, {"--secret-key", true},
          {"--secret_key", true}, {"--auth-token", true}, {"--auth_token", true}, {"--access-token", true},
          {"--access_token", true}, {"--private-token", true}, {"--private_token", true},
          {"--refresh-token", true}, {"--refresh_token", true}},
         false,
         u"--(?:password|passwd|pass|token|api[-_]?key|secret|client[-_]?secret|access[-_]?key|secret[-_]?key|"
         u"auth[-_]?token|access[-_]?token|private[-_]?token|refresh[-_]?token)"
         u"(?:=|[ \\t]+)(?:" DZ_QUOTED_VALUE u"|" DZ_NOT_MARKER u"([^\\s\"'`;&|)]+))",
         UREGEX_CASE_INSENSITIVE,
         "the flag",
         nullptr,
         acceptCommandLineValue},
        // Formats whose documentation gives the secret's place: curl's user option, a .netrc
        // entry, Maven's settings, Docker's stored logins, npm's basic login, kubeconfig's key.
        {u"user-password-option",
         {{"-u", false}, {"-U", false}, {"--user", false}, {"--proxy-user", false}},
         false,
         u"(?<![\\w-])(?:-u|-U|--user|--proxy-user)(?:[ \\t]+|=)[\"']?[^\\s:\"']+:([^\\s\"']+)",
         0, "the option and the user name", nullptr, acceptUserPassword},
        {u"netrc-entry",
         {{"machine", false}, {"default", false}},
         false,
         u"\\b(?:machine\\s+\\S+|default)\\s+login\\s+\\S+\\s+password\\s+(\\S+)",
         0, "the machine, the login and the word password", nullptr, acceptAnyValue},
        {u"xml-password-element",
         {{"<password>", true}, {"<passphrase>", true}},
         false,
         u"<password>([^<]+)</password>|<passphrase>([^<]+)</passphrase>",
         UREGEX_CASE_INSENSITIVE, "the element's tags", nullptr, acceptAnyValue},
        {u"stored-login",
         {{"\"auth\"", false}, {"_auth", false}, {"client-key-data", false}},
         false,
         u"(?:\"auth\"[ \\t]*:[ \\t]*\"|_auth[ \\t]*=[ \\t]*[\"']?|client-key-data[ \\t]*:[ \\t]*[\"']?)"
         u"([A-Za-z0-9+/=]{8,})",
         0, "the name and its separator", nullptr, acceptTokenValue},
        {u"key-value",
         {{"pass", true}, {"pwd", true}, {"secret", true}, {"token", true}, {"apikey", true}, {"api_key", true},
          {"api-key", true}, {"access_key", true}, {"access-key", true}, {"accesskey", true}, {"private_key", true},
          {"private-key", true}, {"privatekey", true}, {"credential", true}, {"session_key", true},
          {"sessionkey", true}, {"signing_key", true}, {"encryption_key", true}, {"master_key", true}},
         false,
         // The short "pass" only as a name of its own ("SMTP_PASS", "pass:"), never inside a
         // word ("bypass", "compass", "passage").
         u"(?:passw(?:or)?d|passphrase|(?<![a-z0-9])pass(?![a-z])|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|credentials?|"
         u"session[_-]?key|signing[_-]?key|encryption[_-]?key|master[_-]?key)"
         // Bounded: a run of names ("token_token_...") would otherwise be scanned to its end
         // again from every trigger in it.
         u"(?:s|[_.-][\\w.-]{0,64}|(?-i:[A-Z])\\w{0,64})?"
         // The separator, or the value attribute of an XML setting (<add key="..." value="...">).
         u"(?:[\"']?[ \\t]*(?:=>|:=|==|!=|=|:)|[\"'][ \\t]+value[ \\t]*=)[ \\t]*"
         // A YAML tag ("!!binary") stands before the value, not for it.
         u"(?:!!?[A-Za-z]+[ \\t]+)?(?:" DZ_QUOTED_VALUE
         // An unquoted value never starts with a separator character: otherwise a second pass
         // could read "==[REDACTED]" as "=" and a value "=[REDACTED".
         u"|" DZ_NOT_MARKER u"([^\\s\"'`,;&}<>)\\]=:][^\\s\"'`,;&}<>)\\]]*))",
         UREGEX_CASE_INSENSITIVE,
         "the name, its quotes and the separator",
         nullptr,
         acceptKeyValue},
        // Any name that ends like a secret's ("AccountKey", "hmac_key", "consumerSecret") in any
        // syntax (YAML with its tags, INI, JSON, XML settings, code, connection strings), when
        // the value looks random.
        {u"secret-assignment",
         {{"key", true}, {"secret", true}, {"token", true}, {"salt", true}, {"signature", true}},
         false,
         // The name starts at most 64 characters before its trigger (secretNameStart).
         u"[\\w.-]{0,64}?(?:key|secret|token|salt|signature)s?[\"']?"
         u"(?:[ \\t]*(?:=>|:=|=|:)[ \\t]*|[ \\t]+value[ \\t]*=[ \\t]*)(?:!!?[A-Za-z]+[ \\t]+)?(?:" DZ_QUOTED_VALUE
         u"|" DZ_NOT_MARKER u"([^\\s\"'`,;&}<>)\\]]+))",
         UREGEX_CASE_INSENSITIVE,
         "the name, its quotes and the separator",
         secretNameStart,
         acceptSecretAssignment},
    };
    return table;
}

struct CompiledRule {
    std::unique_ptr<icu::RegexPattern> pattern;
};

struct LiteralEntry {
    QString literal; // folded to lower case when the trigger ignores case
    bool ignoreCase;
    std::size_t rule;
};

// The trigger literals, indexed by their first two (ASCII, folded) characters, so the scan
// looks at most characters of a text once and compares a literal only behind a known pair.
struct TriggerIndex {
    std::array<std::vector<LiteralEntry>, 128 * 128> byPair;
    std::array<bool, 128 * 128> present{};
    std::vector<std::size_t> longRunRules;
};

struct Compiled {
    std::vector<CompiledRule> rules;
    TriggerIndex index;
};

const Compiled &compiled() {
    static const Compiled instance = [] {
        Compiled result;
        const auto &table = rules();
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Rule &rule = table[i];
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString(rule.expression), rule.flags, parseError, status));
            if (U_FAILURE(status) || !pattern) {
                qFatal("credential rule %s does not compile: %s at offset %d",
                       qUtf8Printable(QString::fromUtf16(rule.name)), u_errorName(status), parseError.offset);
            }
            result.rules.push_back({std::move(pattern)});
            for (const Trigger &trigger : rule.triggers) {
                QString literal = QString::fromLatin1(trigger.literal);
                if (trigger.ignoreCase) {
                    literal = literal.toLower();
                }
                const std::size_t pair = foldASCII(literal[0].unicode()) * 128 + foldASCII(literal[1].unicode());
                result.index.byPair[pair].push_back({literal, trigger.ignoreCase, i});
                result.index.present[pair] = true;
            }
            if (rule.onLongRun) {
                result.index.longRunRules.push_back(i);
            }
        }
        return result;
    }();
    return instance;
}

bool literalAt(QStringView text, qsizetype at, const LiteralEntry &entry) {
    if (text.size() - at < entry.literal.size()) {
        return false;
    }
    for (qsizetype k = 0; k < entry.literal.size(); ++k) {
        const char16_t c = text[at + k].unicode();
        if ((entry.ignoreCase ? foldASCII(c) : c) != entry.literal[k].unicode()) {
            return false;
        }
    }
    return true;
}

struct Hit {
    qsizetype anchor;
    std::size_t rule;
    friend bool operator<(const Hit &a, const Hit &b) {
        return a.anchor != b.anchor ? a.anchor < b.anchor : a.rule < b.rule;
    }
    friend bool operator==(const Hit &a, const Hit &b) = default;
};

constexpr qsizetype longRun = 20;

// The one pass over the text: where each rule may match (only `onlyRule`, when given).
std::vector<Hit> findHits(QStringView text, std::optional<std::size_t> onlyRule) {
    const Compiled &all = compiled();
    const auto &table = rules();
    std::vector<Hit> hits;
    const auto add = [&](std::size_t rule, qsizetype hit) {
        if (onlyRule && rule != *onlyRule) {
            return;
        }
        const qsizetype anchor = table[rule].anchor ? table[rule].anchor(text, hit) : hit;
        if (anchor >= 0) {
            hits.push_back({anchor, rule});
        }
    };
    qsizetype run = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (isTokenCharacter(c)) {
            if (++run == longRun) {
                for (const std::size_t rule : all.index.longRunRules) {
                    add(rule, i + 1 - longRun);
                }
            }
        } else {
            run = 0;
        }
        if (c >= 128 || i + 1 >= size) {
            continue;
        }
        const char16_t next = text[i + 1].unicode();
        if (next >= 128) {
            continue;
        }
        const std::size_t pair = foldASCII(c) * 128 + foldASCII(next);
        if (!all.index.present[pair]) {
            continue;
        }
        for (const LiteralEntry &entry : all.index.byPair[pair]) {
            if (literalAt(text, i, entry)) {
                add(entry.rule, i);
            }
        }
    }
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    return hits;
}

// Room for one backtracking state per character of the text, never less than ICU's default.
int32_t stackLimitFor(qsizetype textSize) {
    constexpr qint64 bytesPerCharacter = 64;
    constexpr qint64 defaultLimit = qint64(8) << 20;
    return static_cast<int32_t>(std::min<qint64>(std::max<qint64>(defaultLimit, textSize * bytesPerCharacter),
                                                 std::numeric_limits<int32_t>::max()));
}

icu::RegexMatcher *matcherFor(std::size_t rule, const icu::UnicodeString &input) {
    thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
    if (matchers.size() <= rule) {
        matchers.resize(rules().size());
    }
    auto &matcher = matchers[rule];
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher) {
        matcher.reset(compiled().rules[rule].pattern->matcher(input, status));
        if (U_FAILURE(status)) {
            matcher.reset();
            return nullptr;
        }
    } else {
        matcher->reset(input);
    }
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    return matcher.get();
}

Match matchOf(QStringView text, icu::RegexMatcher &matcher) {
    UErrorCode status = U_ZERO_ERROR;
    Match match;
    match.text = text;
    match.start = matcher.start(status);
    match.end = matcher.end(status);
    match.group = [&matcher](int index) -> std::pair<qsizetype, qsizetype> {
        UErrorCode groupStatus = U_ZERO_ERROR;
        if (index > matcher.groupCount()) {
            return {-1, -1};
        }
        const int32_t start = matcher.start(index, groupStatus);
        const int32_t end = matcher.end(index, groupStatus);
        if (U_FAILURE(groupStatus) || start < 0) {
            return {-1, -1};
        }
        return {start, end};
    };
    return match;
}

} // namespace

QStringView Match::groupText(int index) const {
    const auto [from, to] = group(index);
    return from < 0 ? QStringView() : text.mid(from, to - from);
}

bool looksLikeToken(QStringView value) {
    if (value.contains(marker)) {
        return false;
    }
    if (value.size() >= 20) {
        return true;
    }
    if (value.size() < 6) {
        return false;
    }
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c.isDigit() || (i > 0 && c.isUpper()) || QStringView(u"._~+/=").contains(c)) {
            // A sentence's last word keeps its full stop: a dot only counts inside the run.
            if (c == u'.' && i + 1 == value.size()) {
                continue;
            }
            return true;
        }
    }
    return false;
}

bool opensConfigLine(QStringView text, qsizetype nameStart) {
    qsizetype i = std::clamp<qsizetype>(nameStart, 0, text.size());
    while (i > 0 && isNameCharacter(text[i - 1].unicode())) {
        --i;
    }
    if (i > 0 && (text[i - 1] == u'"' || text[i - 1] == u'\'')) {
        --i;
    }
    while (i > 0 && QStringView(u" \t-+*#>/").contains(text[i - 1])) {
        --i;
    }
    if (i == 0) {
        return true;
    }
    const QChar before = text[i - 1];
    if (before == u'\n' || before == u'\r' || before == u'{' || before == u',') {
        return true;
    }
    // A JSON-escaped line break.
    return i >= 2 && text[i - 2] == u'\\' && (before == u'n' || before == u'r');
}

QString replaceAccepted(const icu::RegexPattern &pattern, const QString &text, QStringView replacement,
                        const std::function<bool(const Match &)> &accept) {
    if (text.size() > std::numeric_limits<int32_t>::max()) {
        return text;
    }
    const icu::UnicodeString input = icuAlias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return text;
    }
    QString result;
    qsizetype copied = 0;
    int64_t from = 0;
    // A refused match must not hide one that starts inside it ("Basic  Basic dXNlcjpwYXNz"):
    // the search goes on from the character after its start, not after its end.
    while (from <= text.size() && matcher->find(from, status) && U_SUCCESS(status)) {
        const Match match = matchOf(QStringView(text), *matcher);
        if ((accept && !accept(match)) || cutsMarker(text, match.start, match.end)) {
            from = match.start + 1;
            continue;
        }
        result.append(QStringView(text).mid(copied, match.start - copied));
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            if (replacement[i] == u'$' && i + 1 < replacement.size() && replacement[i + 1].isDigit()) {
                result.append(match.groupText(replacement[i + 1].digitValue()));
                ++i;
            } else {
                result.append(replacement[i]);
            }
        }
        copied = match.end;
        from = match.end > match.start ? match.end : match.end + 1;
    }
    if (copied == 0 && result.isEmpty()) {
        return text;
    }
    result.append(QStringView(text).mid(copied));
    return result;
}

namespace {

QString redactWith(const QString &text, std::optional<std::size_t> onlyRule) {
    if (text.size() > std::numeric_limits<int32_t>::max()) {
        return text;
    }
    const std::vector<Hit> hits = findHits(text, onlyRule);
    if (hits.empty()) {
        return text;
    }
    const auto &table = rules();
    const icu::UnicodeString input = icuAlias(text);
    QString result;
    qsizetype copied = 0; // text before this is in `result` or replaced
    for (const Hit &hit : hits) {
        if (hit.anchor < copied) {
            continue;
        }
        icu::RegexMatcher *matcher = matcherFor(hit.rule, input);
        if (!matcher) {
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        // The lazy and alternating loops of the rules keep a backtracking state per character
        // they pass: with ICU's default stack (8 MB) a value a few hundred thousand characters
        // long makes the match fail, and a failed match would leave the secret in place.
        matcher->setStackLimit(stackLimitFor(text.size()), status);
        matcher->region(static_cast<int64_t>(hit.anchor), static_cast<int64_t>(text.size()), status);
        matcher->useTransparentBounds(true);
        matcher->useAnchoringBounds(false);
        if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) {
            continue;
        }
        const Match match = matchOf(QStringView(text), *matcher);
        if (!table[hit.rule].accept(match)) {
            continue;
        }
        const auto [valueStart, valueEnd] = valueSpan(match);
        if (valueStart < 0 || valueEnd <= valueStart || cutsMarker(text, valueStart, valueEnd)) {
            continue;
        }
        if (result.isEmpty()) {
            result.reserve(text.size());
        }
        result.append(QStringView(text).mid(copied, valueStart - copied));
        result.append(marker);
        result.append(QStringView(text).mid(valueEnd, match.end - valueEnd));
        copied = match.end;
    }
    if (copied == 0) {
        return text;
    }
    result.append(QStringView(text).mid(copied));
    return result;
}

} // namespace

QString redact(const QString &text) {
    // Two rules may claim one place ("Set-Cookie://u:p@h" is a header line and a URL); the one
    // that loses there can still fire once the winner's value is a marker. Going on until
    // nothing changes keeps a second call from finding more (a few rounds at most: every
    // round turns text into markers).
    QString current = redactWith(text, std::nullopt);
    // A round that changed nothing would give the same answer again.
    if (current.constData() == text.constData() && current.size() == text.size()) {
        return current;
    }
    for (int round = 0; round < 4; ++round) {
        QString next = redactWith(current, std::nullopt);
        if (next == current) {
            break;
        }
        current = std::move(next);
    }
    return current;
}

QString redactUrlUserInfo(const QString &text) {
    static const std::size_t rule = static_cast<std::size_t>(ruleNames().indexOf(QStringLiteral("url-user-info")));
    return redactWith(text, rule);
}

QStringList ruleNames() {
    QStringList names;
    for (const Rule &rule : rules()) {
        names.append(QString::fromUtf16(rule.name));
    }
    return names;
}

} // namespace dz::CredentialDetector
