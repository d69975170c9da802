#include "Core/Hotkeys/SendGuardPolicy.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/LineRange.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QCoreApplication>

#include <unicode/uchar.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// A character is a blank when its first code point is white space or a line break.
bool isBlank(QStringView character) {
    if (character.isEmpty()) {
        return false;
    }
    const char32_t first = character.toUcs4().value(0);
    return u_isUWhiteSpace(UChar32(first)) || (first <= 0xFFFF && isNewlineCharacter(char16_t(first)));
}

qsizetype characterCount(QStringView text) {
    GraphemeClusters clusters(text);
    return clusters.count();
}

// The text without the blanks at either end (whole characters).
QStringView trimmedOfBlanks(QStringView text) {
    GraphemeClusters clusters(text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype next = clusters.following(start);
        if (!isBlank(text.sliced(start, next - start))) {
            break;
        }
        start = next;
    }
    qsizetype end = text.size();
    while (end > start) {
        const qsizetype previous = clusters.preceding(end);
        if (!isBlank(text.sliced(previous, end - previous))) {
            break;
        }
        end = previous;
    }
    return text.sliced(start, end - start);
}

} // namespace

const QSet<QString> &SendGuardPolicy::completionTriggers() {
    static const QSet<QString> triggers{u"@"_s, u"#"_s, u":"_s, u"/"_s};
    return triggers;
}

bool SendGuardPolicy::completesToken(const QString &text, qsizetype caret) {
    if (caret <= 0) {
        return false;
    }
    const std::optional<QString> prefix = substring(text, {0, std::min<qsizetype>(text.size(), caret)});
    if (!prefix) {
        return false;
    }
    GraphemeClusters clusters(*prefix);
    qsizetype start = prefix->size();
    while (start > 0) {
        const qsizetype previous = clusters.preceding(start);
        if (isBlank(QStringView(*prefix).sliced(previous, start - previous))) {
            break;
        }
        start = previous;
    }
    const QStringView token = QStringView(*prefix).sliced(start);
    if (token.isEmpty()) {
        return false;
    }
    const QString first = token.first(clusters.following(start) - start).toString();
    if (!completionTriggers().contains(first)) {
        return false;
    }
    if (first != u"/") {
        return true;
    }
    // A slash command opens the message; a slash word later in it is a path or a link.
    return characterCount(trimmedOfBlanks(*prefix)) == characterCount(token);
}

QString SendGuardPolicy::peekMessage(int issueCount) {
    if (issueCount == 1) {
        return QCoreApplication::translate("SendGuardPolicy", "1 typo before you send");
    }
    // The count goes in after the lookup, so the catalogue's key stays the template.
    return QCoreApplication::translate("SendGuardPolicy", "%1 typos before you send").arg(issueCount);
}

} // namespace dz
