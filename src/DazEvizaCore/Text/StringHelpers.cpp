#include "DazEvizaCore/Text/StringHelpers.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/ICUText.h"

#include <QStringEncoder>
#include <QtGlobal>

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace dz {

namespace {

// A UText over the QString's own UTF-16 buffer: no copy of the text is made.
struct TextView {
    explicit TextView(QStringView text) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUChars(&ut, text.utf16(), text.size(), &status);
        ok = U_SUCCESS(status);
    }
    ~TextView() { utext_close(&ut); }
    TextView(const TextView &) = delete;
    TextView &operator=(const TextView &) = delete;

    UText ut = UTEXT_INITIALIZER;
    bool ok = false;
};

const EVP_MD *sha256Digest() {
    static const EVP_MD *digest = [] {
        EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!fetched)
            qFatal("OpenSSL has no SHA-256");
        return fetched;
    }();
    return digest;
}

// Feeds the UTF-8 form of `text` to `sink` in chunks from a small buffer, so hashing a long
// text never allocates a copy of it. No chunk but the last ends with a high surrogate, so each
// is encoded on its own; an unpaired surrogate becomes U+FFFD, as in QString::toUtf8.
template <typename Sink>
void forEachUTF8Chunk(QStringView text, Sink &&sink) {
    constexpr qsizetype chunkUnits = 4096;
    char buffer[chunkUnits * 3];
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = std::min(chunkUnits, text.size() - i);
        // The encoder cannot know what follows a high surrogate at the end of its input.
        if (i + length < text.size()) {
            while (length > 0 && text[i + length - 1].isHighSurrogate())
                --length;
        }
        if (length == 0) {
            // A whole chunk of high surrogates: the first is followed by another, so unpaired.
            static constexpr unsigned char replacement[] = {0xEF, 0xBF, 0xBD};
            sink(replacement, sizeof replacement);
            ++i;
            continue;
        }
        const char *end = encoder.appendToBuffer(buffer, text.mid(i, length));
        sink(reinterpret_cast<const unsigned char *>(buffer), static_cast<std::size_t>(end - buffer));
        i += length;
    }
}

struct DigestContext {
    DigestContext() : context(EVP_MD_CTX_new()) {}
    ~DigestContext() { EVP_MD_CTX_free(context); }
    DigestContext(const DigestContext &) = delete;
    DigestContext &operator=(const DigestContext &) = delete;
    EVP_MD_CTX *context;
};

} // namespace

QString sha256(QStringView text) {
    thread_local DigestContext digestContext;
    EVP_MD_CTX *context = digestContext.context;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    bool ok = context && EVP_DigestInit_ex(context, sha256Digest(), nullptr) == 1;
    forEachUTF8Chunk(text, [&](const unsigned char *bytes, std::size_t length) {
        ok = ok && EVP_DigestUpdate(context, bytes, length) == 1;
    });
    ok = ok && EVP_DigestFinal_ex(context, digest, &size) == 1 && size == 32;
    if (!ok)
        qFatal("SHA-256 failed");
    static constexpr char16_t hex[] = u"0123456789abcdef";
    QString result(64, Qt::Uninitialized);
    QChar *out = result.data();
    for (unsigned int i = 0; i < size; ++i) {
        *out++ = QChar(hex[digest[i] >> 4]);
        *out++ = QChar(hex[digest[i] & 0x0f]);
    }
    return result;
}

bool isUTF16Equal(QStringView a, QStringView b) {
    return a == b; // QStringView compares code units
}

bool isUTF16Equal(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (!a || !b)
        return !a && !b;
    return isUTF16Equal(QStringView(*a), QStringView(*b));
}

bool isGraphemeBoundary(QStringView text, qsizetype offset) {
    if (offset < 0 || offset > text.size() || !fitsICU(text))
        return false;
    return GraphemeClusters(text).isBoundary(offset);
}

bool isValidUTF16Range(QStringView text, UTF16Range range) {
    const std::int64_t count = text.size();
    if (range.location < 0 || range.length < 0 || range.location > count
        || count - range.location < range.length || !fitsICU(text))
        return false;
    // Only the two ends are asked about: never a walk over the whole text.
    return isGraphemeBoundary(text, static_cast<qsizetype>(range.location))
        && (range.length == 0 || isGraphemeBoundary(text, static_cast<qsizetype>(range.end())));
}

std::optional<QString> substring(const QString &text, UTF16Range range) {
    if (!isValidUTF16Range(text, range))
        return std::nullopt;
    return text.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length));
}

std::optional<QString> replacingUTF16(const QString &text, UTF16Range range,
                                      QStringView replacement) {
    if (!isValidUTF16Range(text, range))
        return std::nullopt;
    const auto location = static_cast<qsizetype>(range.location);
    const auto end = static_cast<qsizetype>(range.end());
    QString result;
    result.reserve(text.size() - (end - location) + replacement.size());
    result.append(QStringView(text).left(location));
    result.append(replacement);
    result.append(QStringView(text).mid(end));
    return result;
}

qsizetype composedPrefixLength(QStringView text, qsizetype maximumUTF16) {
    if (maximumUTF16 <= 0)
        return 0;
    if (maximumUTF16 >= text.size())
        return text.size();
    if (!fitsICU(text))
        return 0;
    GraphemeClusters clusters(text);
    if (clusters.isBoundary(maximumUTF16))
        return maximumUTF16;
    // ICU snaps an offset inside a surrogate pair back to the pair's start before it looks for
    // a preceding boundary, which could skip a whole character; the start of the character
    // that holds the budget is the boundary just before its end.
    return clusters.preceding(clusters.following(maximumUTF16));
}

qsizetype composedSuffixLocation(QStringView text, qsizetype maximumUTF16) {
    if (maximumUTF16 <= 0)
        return text.size();
    if (maximumUTF16 >= text.size())
        return 0;
    if (!fitsICU(text))
        return text.size();
    GraphemeClusters clusters(text);
    const qsizetype start = text.size() - maximumUTF16;
    return clusters.isBoundary(start) ? start : clusters.following(start);
}

SharedExpression::SharedExpression(QStringView pattern, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source = icuAlias(pattern);
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !compiled)
        qFatal("regular expression %s does not compile: %s at offset %d",
               qUtf8Printable(pattern.toString()), u_errorName(status), parseError.offset);
    m_pattern = std::move(compiled);
}

std::vector<UTF16Range> SharedExpression::matches(QStringView text) const {
    std::vector<UTF16Range> found;
    if (!fitsICU(text))
        return found;
    TextView view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(status));
    if (!view.ok || U_FAILURE(status) || !matcher)
        return found; // no memory for a matcher: nothing found rather than a stopped process
    matcher->reset(&view.ut);
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int64_t start = matcher->start64(status);
        const std::int64_t end = matcher->end64(status);
        if (U_FAILURE(status))
            break;
        found.push_back({start, end - start});
    }
    return found;
}

std::optional<UTF16Range> SharedExpression::firstMatch(QStringView text, qsizetype from) const {
    if (!fitsICU(text) || from < 0 || from > text.size())
        return std::nullopt;
    TextView view(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(status));
    if (!view.ok || U_FAILURE(status) || !matcher)
        return std::nullopt;
    matcher->reset(&view.ut);
    if (!matcher->find(from, status) || U_FAILURE(status))
        return std::nullopt;
    const std::int64_t start = matcher->start64(status);
    const std::int64_t end = matcher->end64(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return UTF16Range{start, end - start};
}

} // namespace dz
