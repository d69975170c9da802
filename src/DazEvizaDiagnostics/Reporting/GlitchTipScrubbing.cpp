// Scrubbing of everything bound for the error tracker. The four expressions run on ICU, the
// same engine and syntax the patterns were written for; each is compiled once per process.
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include "DazEvizaCore/Text/ICUText.h"
#include "DazEvizaDiagnostics/CredentialDetector.h"

#include <QJsonArray>
#include <QJsonObject>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace dz {

namespace {

// A pattern compiled once; each thread keeps its own matcher for it, so a call costs a reset
// rather than a new matcher.
class Expression {
public:
    Expression(const char16_t *pattern, uint32_t flags) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        m_pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
        if (U_FAILURE(status) || !m_pattern) {
            // A constant pattern that does not compile is a programming error.
            std::abort();
        }
    }

    [[nodiscard]] bool matches(const QString &text) const {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString input = icuAlias(text);
        icu::RegexMatcher *matcher = matcherFor(input);
        return matcher && matcher->find(status) && U_SUCCESS(status);
    }

    [[nodiscard]] const icu::RegexPattern &pattern() const { return *m_pattern; }

    [[nodiscard]] QString replaceAll(const QString &text, const icu::UnicodeString &replacement) const {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString input = icuAlias(text);
        icu::RegexMatcher *matcher = matcherFor(input);
        if (!matcher) {
            return text;
        }
        const icu::UnicodeString result = matcher->replaceAll(replacement, status);
        if (U_FAILURE(status)) {
            return text;
        }
        return fromICU(result);
    }

private:
    // The calling thread's matcher for this pattern, reset to `input` (which must outlive its
    // use: the matcher keeps a reference to it).
    icu::RegexMatcher *matcherFor(const icu::UnicodeString &input) const {
        thread_local std::unordered_map<const Expression *, std::unique_ptr<icu::RegexMatcher>> matchers;
        auto &matcher = matchers[this];
        UErrorCode status = U_ZERO_ERROR;
        if (!matcher) {
            matcher.reset(m_pattern->matcher(input, status));
            return U_SUCCESS(status) ? matcher.get() : nullptr;
        }
        matcher->reset(input);
        return matcher.get();
    }

    std::unique_ptr<icu::RegexPattern> m_pattern;
};

struct Expressions {
    Expression sensitiveKey{
        u"authorization|cookie|password|secret|token|(?:api|gateway).?key|signedTransaction|"
        u"signedPayload|identityToken|(?:^|[._])query(?:_?string)?$",
        UREGEX_CASE_INSENSITIVE};
    // The credential is captured as well, so that its shape can be checked.
    Expression authorizationScheme{u"\\b(Bearer|Basic)\\s+([^\\s\"']+)", UREGEX_CASE_INSENSITIVE};
    Expression credentialAssignment{
        // A YAML tag ("!!binary") before the value stays with the name. The name before "token"
        // is bounded: unbounded, every start in a long word would scan the rest of it again.
        u"([\"']?(?:authorization|password|secret|[\\w.-]{0,64}token|(?:api|gateway)[_-]?key)[\"']?\\s*[:=]\\s*"
        u"(?:!!?[A-Za-z]+[ \\t]+)?)"
        u"(?:\"(?:\\\\.|[^\"\\\\])*\"|'(?:\\\\.|[^'\\\\])*'|[^\\s,\"'};]+)",
        UREGEX_CASE_INSENSITIVE};
    Expression urlQuery{u"(https?://[^\\s?#]+)[?#][^\\s]*", 0};
};

const Expressions &expressions() {
    static const Expressions compiled; // thread-safe once-only initialisation
    return compiled;
}

const QString redacted = QStringLiteral("[REDACTED]");

// "For a basic example" is prose: the scheme rule fires only on a credential-shaped word.
bool acceptSchemeCredential(const CredentialDetector::Match &match) {
    return CredentialDetector::looksLikeToken(match.groupText(2));
}

// An assignment in code, a configuration line or JSON is taken whatever its value; after a
// colon in the middle of a sentence ("top secret: the plan") only a token-shaped value is.
bool acceptAssignment(const CredentialDetector::Match &match) {
    const auto kept = match.group(1);
    const QStringView prefix = match.text.mid(kept.first, kept.second - kept.first);
    const QStringView value = match.text.mid(kept.second, match.end - kept.second);
    // A lone separator ("apikey == ...") is no value: the detector reads the comparison.
    if (value.contains(CredentialDetector::marker) ||
        std::none_of(value.begin(), value.end(), [](QChar c) { return c.isLetterOrNumber(); })) {
        return false;
    }
    if (prefix.contains(u'=') || prefix.startsWith(u'"') || prefix.startsWith(u'\'') || value.startsWith(u'"') ||
        value.startsWith(u'\'')) {
        return true;
    }
    return CredentialDetector::opensConfigLine(match.text, match.start) || CredentialDetector::looksLikeToken(value);
}

QString textOrEmpty(const QJsonValue &value) {
    return value.isString() ? value.toString() : QString();
}

std::optional<QStringList> textArray(const QJsonValue &value) {
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList texts;
    for (const auto &element : value.toArray()) {
        if (!element.isString()) {
            return std::nullopt;
        }
        texts.append(element.toString());
    }
    return texts;
}

QJsonObject objectFromTextMap(const QMap<QString, QString> &map) {
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

// A scrubbed map of texts; any value that did not stay text makes the whole map empty, as a
// failed cast of the whole map would.
QMap<QString, QString> scrubbedTextMap(const QMap<QString, QString> &map) {
    const QJsonValue scrubbed = GlitchTipReporter::sanitize(objectFromTextMap(map));
    QMap<QString, QString> result;
    if (!scrubbed.isObject()) {
        return result;
    }
    const QJsonObject object = scrubbed.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return {};
        }
        result.insert(it.key(), it.value().toString());
    }
    return result;
}

} // namespace

bool GlitchTipReporter::isSensitiveKey(const QString &key) {
    // The same few keys come back with every capture: remember the answers per thread.
    thread_local QHash<QString, bool> answers;
    if (const auto known = answers.constFind(key); known != answers.cend()) {
        return known.value();
    }
    if (answers.size() >= 4096) {
        answers.clear();
    }
    const bool sensitive = isSensitiveKeyUncached(key);
    answers.insert(key, sensitive);
    return sensitive;
}

bool GlitchTipReporter::isSensitiveKeyUncached(const QString &key) {
    const auto &patterns = expressions();
    if (!patterns.sensitiveKey.matches(key)) {
        return false;
    }
    QString normalised;
    normalised.reserve(key.size());
    for (const QChar c : key.toLower()) {
        if (c.isLetterOrNumber()) {
            normalised.append(c);
        }
    }
    static const QStringList exemptSuffixes{QStringLiteral("tokens"), QStringLiteral("tokencount"),
                                            QStringLiteral("tokencounts"),
                                            QStringLiteral("firsttokenlatencyms")};
    const bool exempt = std::any_of(exemptSuffixes.cbegin(), exemptSuffixes.cend(),
                                    [&](const QString &suffix) { return normalised.endsWith(suffix); });
    if (!exempt) {
        return true;
    }
    QString rest = key;
    rest.remove(QStringLiteral("token"), Qt::CaseInsensitive);
    return patterns.sensitiveKey.matches(rest);
}

QString GlitchTipReporter::sanitizeText(const QString &text) {
    // Each expression runs only where it could match: the checks below are exact for ASCII
    // text, and any other text goes through every expression (case-insensitive matching can
    // pair non-ASCII letters with the ASCII ones of the patterns).
    const auto &patterns = expressions();
    constexpr QStringView schemeTemplate = u"$1 [REDACTED]";
    constexpr QStringView assignmentTemplate = u"$1[REDACTED]";
    static const icu::UnicodeString queryTemplate(u"$1");
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    QString result = text;
    if (!ascii || result.contains(QLatin1String("bearer"), Qt::CaseInsensitive) ||
        result.contains(QLatin1String("basic"), Qt::CaseInsensitive)) {
        result = CredentialDetector::replaceAccepted(patterns.authorizationScheme.pattern(), result, schemeTemplate,
                                                     acceptSchemeCredential);
    }
    const auto mentions = [&result](const char *word) {
        return result.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    const bool assigns = result.contains(QLatin1Char(':')) || result.contains(QLatin1Char('='));
    if (assigns && (!ascii || mentions("authorization") || mentions("password") || mentions("secret") ||
                    mentions("token") || mentions("key"))) {
        result = CredentialDetector::replaceAccepted(patterns.credentialAssignment.pattern(), result,
                                                     assignmentTemplate, acceptAssignment);
    }
    if (result.contains(QLatin1String("http")) &&
        (result.contains(QLatin1Char('?')) || result.contains(QLatin1Char('#')))) {
        // A password may hold a "#": the user-info goes first, or the cut at "#" would leave
        // half of it behind.
        result = CredentialDetector::redactUrlUserInfo(result);
        result = patterns.urlQuery.replaceAll(result, queryTemplate);
    }
    // Then everything else a credential looks like: vendor tokens, user-info in URLs of any
    // scheme, key blocks, header lines, other names of secrets.
    return CredentialDetector::redact(result);
}

QJsonValue GlitchTipReporter::sanitize(const QJsonValue &value, const QString &key, int depth) {
    if (!key.isEmpty() && isSensitiveKey(key)) {
        return redacted;
    }
    if (depth > maximumScrubDepth) {
        return QStringLiteral("[DEPTH LIMIT]");
    }
    switch (value.type()) {
    case QJsonValue::String:
        return sanitizeText(value.toString());
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            result.insert(it.key(), sanitize(it.value(), it.key(), depth + 1));
        }
        return result;
    }
    case QJsonValue::Array: {
        QJsonArray result;
        for (const auto &element : value.toArray()) {
            result.append(sanitize(element, QString(), depth + 1));
        }
        return result;
    }
    default:
        return value;
    }
}

ReportBreadcrumb &GlitchTipReporter::sanitizeBreadcrumb(ReportBreadcrumb &breadcrumb) {
    if (breadcrumb.message) {
        breadcrumb.message = textOrEmpty(sanitize(*breadcrumb.message));
    }
    QJsonObject data;
    for (auto it = breadcrumb.data.begin(); it != breadcrumb.data.end(); ++it) {
        data.insert(it.key(), sanitize(it.value(), it.key(), 0));
    }
    breadcrumb.data = data;
    return breadcrumb;
}

ReportEvent &GlitchTipReporter::sanitizeEvent(ReportEvent &event) {
    if (event.message) {
        ReportMessage message;
        message.formatted = textOrEmpty(sanitize(event.message->formatted));
        if (event.message->message) {
            message.message = textOrEmpty(sanitize(*event.message->message));
        }
        if (event.message->params && !event.message->params->isEmpty()) {
            QStringList params;
            for (const auto &param : *event.message->params) {
                params.append(textOrEmpty(sanitize(param)));
            }
            message.params = params;
        }
        event.message = message;
    }
    if (event.extra) {
        const QJsonValue scrubbed = sanitize(*event.extra);
        event.extra = scrubbed.isObject() ? scrubbed.toObject() : QJsonObject();
    }
    if (event.tags) {
        event.tags = scrubbedTextMap(*event.tags);
    }
    if (event.contexts) {
        QJsonObject contexts;
        for (auto it = event.contexts->cbegin(); it != event.contexts->cend(); ++it) {
            contexts.insert(it.key(), it.value());
        }
        const QJsonValue scrubbed = sanitize(contexts);
        QMap<QString, QJsonObject> result;
        bool allMaps = scrubbed.isObject();
        const QJsonObject object = scrubbed.toObject();
        for (auto it = object.begin(); allMaps && it != object.end(); ++it) {
            allMaps = it.value().isObject();
            result.insert(it.key(), it.value().toObject());
        }
        event.contexts = allMaps ? result : QMap<QString, QJsonObject>();
    }
    if (event.fingerprint) {
        QStringList fingerprint;
        for (const auto &element : *event.fingerprint) {
            fingerprint.append(textOrEmpty(sanitize(element)));
        }
        event.fingerprint = fingerprint;
    }
    if (event.breadcrumbs) {
        for (auto &breadcrumb : *event.breadcrumbs) {
            sanitizeBreadcrumb(breadcrumb);
        }
    }
    if (event.request) {
        auto &request = *event.request;
        request.cookies.reset();
        request.queryString.reset();
        request.fragment.reset();
        if (request.url) {
            request.url = textOrEmpty(sanitize(*request.url));
        }
        if (request.headers) {
            request.headers = scrubbedTextMap(*request.headers);
        }
    }
    if (event.exceptions) {
        for (auto &exception : *event.exceptions) {
            if (exception.value) {
                exception.value = textOrEmpty(sanitize(*exception.value));
            }
            if (exception.mechanism && exception.mechanism->data) {
                const QJsonValue scrubbed = sanitize(*exception.mechanism->data);
                exception.mechanism->data = scrubbed.isObject() ? scrubbed.toObject() : QJsonObject();
            }
        }
    }
    return event;
}

ReportLogLine &GlitchTipReporter::sanitizeLogLine(ReportLogLine &line) {
    if (const auto it = line.attributes.constFind(QStringLiteral("event.timestamp"));
        it != line.attributes.cend()) {
        std::optional<double> seconds;
        if (const auto *real = std::get_if<double>(&it.value())) {
            seconds = *real;
        } else if (const auto *integer = std::get_if<qint64>(&it.value())) {
            seconds = static_cast<double>(*integer);
        }
        if (seconds) {
            line.timestamp = WallTime(std::chrono::duration_cast<Duration>(
                std::chrono::duration<double>(*seconds)));
        }
    }
    if (const auto it = line.attributes.constFind(QStringLiteral("diagnostic.user_id"));
        it != line.attributes.cend()) {
        if (const auto *text = std::get_if<QString>(&it.value())) {
            line.attributes.insert(QStringLiteral("user.id"), *text);
        }
    }
    line.body = textOrEmpty(sanitize(line.body));
    QMap<QString, ReportAttribute> attributes;
    for (auto it = line.attributes.cbegin(); it != line.attributes.cend(); ++it) {
        const QJsonValue scrubbed = sanitize(reportAttributeToJson(it.value()), it.key(), 0);
        if (scrubbed.isString()) {
            attributes.insert(it.key(), scrubbed.toString());
        } else if (const auto texts = textArray(scrubbed)) {
            attributes.insert(it.key(), *texts);
        } else {
            attributes.insert(it.key(), it.value());
        }
    }
    line.attributes = attributes;
    return line;
}

void GlitchTipReporter::configureSanitizers(ErrorTrackingOptions &options) {
    options.beforeBreadcrumb = [](ReportBreadcrumb &breadcrumb) { sanitizeBreadcrumb(breadcrumb); };
    options.beforeSend = [](ReportEvent &event) { sanitizeEvent(event); };
    options.beforeSendLog = [](ReportLogLine &line) { sanitizeLogLine(line); };
}

} // namespace dz
