#include "Core/Accessibility/EditableFieldPolicy.h"

#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QSet>

#include <unicode/regex.h>
#include <unicode/uchar.h>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

struct Tables {
    QSet<QString> nonEditableRoles{u"AXButton"_s,     u"AXPopUpButton"_s, u"AXMenuItem"_s,  u"AXMenuBarItem"_s,
                                   u"AXMenu"_s,       u"AXMenuBar"_s,     u"AXCheckBox"_s,  u"AXRadioButton"_s,
                                   u"AXLink"_s,       u"AXStaticText"_s,  u"AXImage"_s,     u"AXList"_s,
                                   u"AXSlider"_s,     u"AXScrollBar"_s,   u"AXTabGroup"_s,  u"AXToolbar"_s};
    QSet<QString> sensitiveTokens{u"cvc"_s, u"cvv"_s, u"otp"_s, u"passcode"_s, u"password"_s, u"pin"_s};
    QStringList sensitiveMarkers{u"accountnumber"_s, u"bankaccount"_s,  u"cardnumber"_s,
                                 u"creditcard"_s,    u"debitcard"_s,    u"onetimecode"_s,
                                 u"securitycode"_s,  u"taxid"_s,        u"verificationcode"_s};
    QSet<QString> specializedTokens{u"email"_s,    u"numeric"_s, u"number"_s,    u"otp"_s,
                                    u"passcode"_s, u"password"_s, u"pin"_s,      u"search"_s,
                                    u"telephone"_s, u"tel"_s,     u"url"_s,      u"username"_s};
    QSet<QString> proseTokens{u"body"_s,     u"caption"_s, u"comment"_s, u"content"_s, u"description"_s,
                              u"headline"_s, u"message"_s, u"note"_s,    u"notes"_s,   u"reply"_s,
                              u"response"_s, u"subject"_s, u"summary"_s, u"title"_s};
    QStringList specializedMarkers{
        u"accountid"_s,     u"accountnumber"_s, u"bankaccount"_s,    u"birthdate"_s,      u"cardnumber"_s,
        u"creditcard"_s,    u"cvc"_s,           u"cvv"_s,            u"dateofbirth"_s,    u"debitcard"_s,
        u"emailaddress"_s,  u"expirydate"_s,    u"expirationdate"_s, u"loginid"_s,        u"mailaddress"_s,
        u"mobilephone"_s,   u"numberinput"_s,   u"onetimecode"_s,    u"phonenumber"_s,    u"postalcode"_s,
        u"securitycode"_s,  u"taxid"_s,         u"timeinput"_s,      u"userhandle"_s,     u"userid"_s,
        u"verificationcode"_s, u"webaddress"_s, u"websiteurl"_s,     u"zipcode"_s};
    QStringList sensitiveFileNames{u".npmrc"_s, u".netrc"_s, u"credentials"_s, u"secrets"_s};
    QStringList sensitiveFileSuffixes{u".key"_s, u".pem"_s, u".p12"_s, u".pfx"_s};
    QStringList sensitiveFilePrefixes{u"id_rsa"_s, u"id_ed25519"_s};
    // A lower-case letter or digit followed by a capital: a word boundary inside camelCase.
    SharedExpression camelBoundary{u"[a-z0-9][A-Z]"};
    SharedExpression emailShape{u"^[^\\s@]+@[^\\s@]*$"};
    SharedExpression webShape{u"^(?:https?://|www\\.)\\S+$", UREGEX_CASE_INSENSITIVE};
};

const Tables &tables() {
    static const Tables instance;
    return instance;
}

// Whether the expression matches the whole text (the patterns are anchored at both ends).
bool matchesWhole(const SharedExpression &expression, const QString &text) {
    const auto match = expression.firstMatch(text);
    return match && match->location == 0 && match->length == text.size();
}

bool isLetterOrNumber(char32_t scalar) {
    const auto category = U_GET_GC_MASK(UChar32(scalar));
    return (category & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isDecimalDigit(char32_t scalar) { return u_charType(UChar32(scalar)) == U_DECIMAL_DIGIT_NUMBER; }

QString compactForm(const QStringList &words) { return words.join(QString()); }

bool containsAnyMarker(const QString &compact, const QStringList &markers) {
    for (const QString &marker : markers) {
        if (compact.contains(marker)) {
            return true;
        }
    }
    return false;
}

bool hasConsolePrompt(const QStringList &hints) {
    bool prompt = false;
    bool content = false;
    for (const QString &hint : hints) {
        if (!prompt && hint.trimmed().toLower() == QLatin1String("console prompt")) {
            prompt = true;
        }
        if (!content) {
            qsizetype start = 0;
            for (qsizetype at = 0; at <= hint.size(); ++at) {
                // Every white-space character of the basic plane splits; none lies beyond it.
                if (at == hint.size() || u_isUWhiteSpace(UChar32(hint.at(at).unicode()))) {
                    if (QStringView(hint).mid(start, at - start) == QLatin1String("cm-content")) {
                        content = true;
                        break;
                    }
                    start = at + 1;
                }
            }
        }
    }
    return prompt && content;
}

// A hint's words and its compact form, worked out once per decision.
struct AnalysedHint {
    QStringList words;
    QString compact;
};

} // namespace

QStringList EditableFieldPolicy::semanticWords(const QString &hint) {
    // Step 1: "cardNumber" -> "card Number"; runs of capitals stay together ("CVVCode").
    QString spaced;
    spaced.reserve(hint.size() + 8);
    qsizetype copied = 0;
    for (const UTF16Range &match : tables().camelBoundary.matches(hint)) {
        spaced += QStringView(hint).mid(copied, match.location + 1 - copied);
        spaced += u' ';
        copied = match.location + 1;
    }
    spaced += QStringView(hint).mid(copied);
    // Steps 2 and 3: lower-case, split at anything that is not a letter or a number.
    const QString lowered = spaced.toLower();
    QStringList words;
    qsizetype wordStart = -1;
    qsizetype at = 0;
    while (at < lowered.size()) {
        const qsizetype scalarStart = at;
        char32_t scalar = lowered.at(at).unicode();
        ++at;
        if (QChar::isHighSurrogate(scalar) && at < lowered.size() && lowered.at(at).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(char16_t(scalar), lowered.at(at).unicode());
            ++at;
        }
        if (isLetterOrNumber(scalar)) {
            if (wordStart < 0) {
                wordStart = scalarStart;
            }
        } else if (wordStart >= 0) {
            words.append(lowered.mid(wordStart, scalarStart - wordStart));
            wordStart = -1;
        }
    }
    if (wordStart >= 0) {
        words.append(lowered.mid(wordStart));
    }
    return words;
}

bool EditableFieldPolicy::isSensitiveFileHint(const QString &hint) {
    const QStringList pieces = hint.trimmed().split(u'/', Qt::SkipEmptyParts);
    const QString name = pieces.isEmpty() ? QString() : pieces.last().toLower();
    if (name.isEmpty()) {
        return false;
    }
    const Tables &t = tables();
    if (name == QLatin1String(".env") || name.startsWith(QLatin1String(".env."))) {
        return true;
    }
    if (t.sensitiveFileNames.contains(name)) {
        return true;
    }
    for (const QString &suffix : t.sensitiveFileSuffixes) {
        if (name.endsWith(suffix)) {
            return true;
        }
    }
    for (const QString &prefix : t.sensitiveFilePrefixes) {
        if (name.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

namespace {

AnalysedHint analyse(const QString &hint) {
    AnalysedHint analysed{EditableFieldPolicy::semanticWords(hint), {}};
    analysed.compact = compactForm(analysed.words);
    return analysed;
}

bool isSensitive(const QString &hint, const AnalysedHint &analysed) {
    if (EditableFieldPolicy::isSensitiveFileHint(hint)) {
        return true;
    }
    const Tables &t = tables();
    for (const QString &word : analysed.words) {
        if (t.sensitiveTokens.contains(word)) {
            return true;
        }
    }
    return containsAnyMarker(analysed.compact, t.sensitiveMarkers);
}

bool isSpecialized(const QStringList &hints, const std::vector<AnalysedHint> &analysed, const QString &text) {
    const Tables &t = tables();
    for (std::size_t i = 0; i < analysed.size(); ++i) {
        const QStringList &words = analysed[i].words;
        const bool speaksOfProse =
            std::any_of(words.begin(), words.end(), [&](const QString &word) { return t.proseTokens.contains(word); });
        if (EditableFieldPolicy::hasSpecializedValueShape(hints.at(qsizetype(i)))) {
            return true;
        }
        if (!speaksOfProse && std::any_of(words.begin(), words.end(),
                                          [&](const QString &word) { return t.specializedTokens.contains(word); })) {
            return true;
        }
        if (containsAnyMarker(analysed[i].compact, t.specializedMarkers)) {
            return true;
        }
    }
    return EditableFieldPolicy::hasSpecializedValueShape(text);
}

std::vector<AnalysedHint> analyseAll(const QStringList &hints) {
    std::vector<AnalysedHint> analysed;
    analysed.reserve(std::size_t(hints.size()));
    for (const QString &hint : hints) {
        analysed.push_back(analyse(hint));
    }
    return analysed;
}

} // namespace

bool EditableFieldPolicy::isSensitiveHint(const QString &hint) { return isSensitive(hint, analyse(hint)); }

bool EditableFieldPolicy::hasSpecializedValueShape(const QString &value) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const Tables &t = tables();
    // Each pattern needs what is checked first (an "@"; an "http" or "www." start), which spares
    // most hints the cost of a matcher.
    if (trimmed.contains(u'@') && matchesWhole(t.emailShape, trimmed)) {
        return true;
    }
    if ((trimmed.startsWith(u"http"_s, Qt::CaseInsensitive) || trimmed.startsWith(u"www."_s, Qt::CaseInsensitive)) &&
        matchesWhole(t.webShape, trimmed)) {
        return true;
    }
    static const QString allowed = u" +-\u2013\u2014().,/:#%$\u20AC\u00A3\u00A5"_s;
    bool hasDigit = false;
    for (const char32_t scalar : trimmed.toUcs4()) {
        if (isDecimalDigit(scalar)) {
            hasDigit = true;
        } else if (scalar > 0xFFFF || !allowed.contains(QChar(char16_t(scalar)))) {
            return false;
        }
    }
    return hasDigit;
}

bool EditableFieldPolicy::isSpecializedField(const QStringList &semanticHints, const QString &text) {
    return isSpecialized(semanticHints, analyseAll(semanticHints), text);
}

std::optional<QString> EditableFieldPolicy::matchingPlaceholder(const std::optional<QString> &value,
                                                                const QStringList &candidates) {
    if (!value) {
        return std::nullopt;
    }
    const QString trimmed = value->trimmed();
    for (const QString &candidate : candidates) {
        if (textEquals(candidate.trimmed(), trimmed)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool EditableFieldPolicy::containsActualText(const QString &text, const std::optional<QString> &placeholder) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    if (!placeholder) {
        return true;
    }
    return !textEquals(trimmed, placeholder->trimmed());
}

bool EditableFieldPolicy::accepts(const QString &role, const QString &subrole, bool isProtected, const QString &text,
                                  const std::optional<QString> &placeholder, const QStringList &semanticHints,
                                  MutationCapabilities mutationCapabilities, bool allowsEmptyText) {
    const Tables &t = tables();
    const QString loweredSubrole = subrole.toLower();
    if (isProtected || subrole == QLatin1String("AXSecureTextField") || loweredSubrole.contains(u"password"_s)) {
        return false;
    }
    if (!containsActualText(text, placeholder) && !allowsEmptyText) {
        return false;
    }
    if (mutationCapabilities.isEmpty() || t.nonEditableRoles.contains(role)) {
        return false;
    }
    const std::vector<AnalysedHint> analysed = analyseAll(semanticHints);
    for (qsizetype i = 0; i < semanticHints.size(); ++i) {
        if (isSensitive(semanticHints.at(i), analysed[std::size_t(i)])) {
            return false;
        }
    }
    if (hasConsolePrompt(semanticHints)) {
        return false;
    }
    if (role == QLatin1String("AXTextArea") || loweredSubrole.contains(u"documenteditor"_s)) {
        return true;
    }
    return !isSpecialized(semanticHints, analysed, text);
}

bool EditableFieldPolicy::rejectsRegardlessOfText(const QString &role, const QString &subrole, bool isProtected,
                                                  const QStringList &semanticHints,
                                                  MutationCapabilities mutationCapabilities) {
    if (isProtected || subrole == QLatin1String("AXSecureTextField")) {
        return true;
    }
    if (mutationCapabilities.isEmpty() || subrole.toLower().contains(u"password"_s)) {
        return true;
    }
    if (tables().nonEditableRoles.contains(role)) {
        return true;
    }
    return std::any_of(semanticHints.begin(), semanticHints.end(),
                       [](const QString &hint) { return EditableFieldPolicy::isSensitiveHint(hint); });
}

} // namespace dz
