#include "DazEvizaCore/Text/StringHelpers.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/ICUText.h"

#include <QStringEncoder>
#include <QtGlobal>

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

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
        // The encoder cannot know what follows a high surrogate at the end of its input: that
        // one waits for the next chunk. Only the last can pair with what follows; holding back a
        // whole run of them would walk the run again for every unit of it.
        if (i + length < text.size() && text[i + length - 1].isHighSurrogate())
            --length;
        const char *end = encoder.appendToBuffer(buffer, text.mid(i, length));
        sink(reinterpret_cast<const unsigned char *>(buffer), static_cast<std::size_t>(end - buffer));
        i += length;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DZ_UTF8_AVX2 1

// One character's UTF-8 form written at `out` (room for four bytes), `p` moved past it. An
// unpaired surrogate becomes U+FFFD (EF BF BD), as in the encoder above.
inline unsigned char *appendCharacterUTF8(const char16_t *&p, const char16_t *const end, unsigned char *out) {
    const char16_t c = *p++;
    if (c < 0x80) {
        *out++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        out += 2;
    } else if (!QChar::isSurrogate(c)) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        out += 3;
    } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
        const char32_t scalar = QChar::surrogateToUcs4(c, *p++);
        out[0] = static_cast<unsigned char>(0xF0 | (scalar >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((scalar >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((scalar >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (scalar & 0x3F));
        out += 4;
    } else {
        out[0] = 0xEF;
        out[1] = 0xBF;
        out[2] = 0xBD;
        out += 3;
    }
    return out;
}

// For eight units of which those with a clear bit in the index are two bytes long and the
// others one: the byte positions of the output within the eight two-byte words, and the count.
struct CompressTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char length[256];
};

constexpr CompressTable makeCompressTable() {
    CompressTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int k = 0;
        for (int unit = 0; unit < 8; ++unit) {
            table.shuffle[mask][k++] = static_cast<unsigned char>(2 * unit);
            if (!((mask >> unit) & 1))
                table.shuffle[mask][k++] = static_cast<unsigned char>(2 * unit + 1);
        }
        table.length[mask] = static_cast<unsigned char>(k);
        for (; k < 16; ++k)
            table.shuffle[mask][k] = 0x80;
    }
    return table;
}

constexpr CompressTable compressTable = makeCompressTable();

__attribute__((target("avx2"))) inline __m256i splat(int value) {
    return _mm256_set1_epi16(static_cast<short>(value));
}

// Each unit's predecessor: the vector moved up by one unit, across the two lanes.
__attribute__((target("avx2"))) inline __m256i previous(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 14);
}

// The UTF-8 form of text[p, end), sixteen units at a time, written at `out` until fewer than
// 72 bytes of room are left before `outEnd`; `p` is left at the first unit not written. Text of
// ASCII, two-byte characters and surrogate pairs, the mix of prose with accents and emoji,
// never leaves the vector registers: a pair's four bytes split into two per unit, like a
// two-byte character's, so one shuffle per eight units packs them. A block with a three-byte
// character, an unpaired surrogate or a pair cut by its end goes character by character.
__attribute__((target("avx2"))) unsigned char *appendUTF8AVX2(const char16_t *&p, const char16_t *const end,
                                                               unsigned char *out, unsigned char *const outEnd) {
    unsigned char *const limit = outEnd - 72;
    const __m256i zero = _mm256_setzero_si256();
    while (end - p >= 16 && out <= limit) {
        const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(units, splat(0xFF80)), zero);
        if (static_cast<unsigned>(_mm256_movemask_epi8(ascii)) == 0xFFFFFFFFu) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_packus_epi16(_mm256_castsi256_si128(units), _mm256_extracti128_si256(units, 1)));
            p += 16;
            out += 16;
            continue;
        }
        const __m256i small = _mm256_cmpeq_epi16(_mm256_and_si256(units, splat(0xF800)), zero);
        const __m256i top6 = _mm256_and_si256(units, splat(0xFC00));
        const __m256i high = _mm256_cmpeq_epi16(top6, splat(0xD800));
        const __m256i low = _mm256_cmpeq_epi16(top6, splat(0xDC00));
        const auto known = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(small, _mm256_or_si256(high, low))));
        // A low surrogate exactly where a high one went before: then both are paired.
        const auto paired = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(previous(high), low)));
        const bool highAtEnd = (static_cast<unsigned>(_mm256_movemask_epi8(high)) >> 30) != 0;
        if ((known & paired) == 0xFFFFFFFFu && !highAtEnd) {
            // Two-byte characters: 110xxxxx 10xxxxxx; ASCII keeps its one byte in the lead.
            const __m256i cont = _mm256_or_si256(_mm256_and_si256(units, splat(0x3F)), splat(0x80));
            __m256i lead = _mm256_or_si256(_mm256_srli_epi16(units, 6), splat(0xC0));
            lead = _mm256_blendv_epi8(lead, units, ascii);
            // A pair: v = the high unit's ten bits + 0x40 are the scalar's bits 20...10.
            const __m256i v = _mm256_add_epi16(_mm256_and_si256(units, splat(0x3FF)), splat(0x40));
            const __m256i highLead = _mm256_or_si256(_mm256_srli_epi16(v, 8), splat(0xF0));
            const __m256i highCont = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 2), splat(0x3F)), splat(0x80));
            const __m256i lowLead = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(previous(v), splat(3)), 4),
                                _mm256_and_si256(_mm256_srli_epi16(units, 6), splat(0xF))),
                splat(0x80));
            lead = _mm256_blendv_epi8(lead, highLead, high);
            lead = _mm256_blendv_epi8(lead, lowLead, low);
            const __m256i second = _mm256_blendv_epi8(cont, highCont, high); // a low unit's is `cont`
            const __m256i words = _mm256_or_si256(lead, _mm256_slli_epi16(second, 8));
            // One bit per unit: the low half's units in bits 0...7, the high half's in 16...23.
            const auto asciiBits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(ascii, zero)));
            const unsigned first = asciiBits & 0xFF;
            const unsigned last = (asciiBits >> 16) & 0xFF;
            const __m256i order = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(compressTable.shuffle[first]))),
                _mm_load_si128(reinterpret_cast<const __m128i *>(compressTable.shuffle[last])), 1);
            const __m256i packed = _mm256_shuffle_epi8(words, order);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
            out += compressTable.length[first];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_extracti128_si256(packed, 1));
            out += compressTable.length[last];
            p += 16;
            continue;
        }
        // A pair that straddles the block's end is taken whole: at most 17 units, 51 bytes.
        const char16_t *const blockEnd = p + 16;
        while (p < blockEnd)
            out = appendCharacterUTF8(p, end, out);
    }
    while (p < end && out <= limit)
        out = appendCharacterUTF8(p, end, out);
    return out;
}

bool hasAVX2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

#define DZ_UTF8_AVX512 1

__attribute__((target("avx512f,avx512bw"))) inline __m512i word(int value) {
    return _mm512_set1_epi16(static_cast<short>(value));
}

// As appendUTF8AVX2, thirty-two units at a time, packed by one byte compression instead of a
// shuffle table: about a third of the work per unit, which matters because the conversion is
// most of what hashing costs beyond the digest itself. Room: a fast block writes one 64-byte
// vector; a slow one at most 33 units of three bytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) unsigned char *
appendUTF8AVX512(const char16_t *&p, const char16_t *const end, unsigned char *out, unsigned char *const outEnd) {
    unsigned char *const limit = outEnd - 128;
    const __m512i shiftUp = _mm512_set_epi16(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                             12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0);
    while (end - p >= 32 && out <= limit) {
        const __m512i units = _mm512_loadu_si512(p);
        const __mmask32 ascii = _mm512_cmplt_epu16_mask(units, word(0x80));
        if (ascii == 0xFFFFFFFFu) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFFu, units));
            p += 32;
            out += 32;
            continue;
        }
        const __mmask32 small = _mm512_cmplt_epu16_mask(units, word(0x800));
        const __m512i top6 = _mm512_and_si512(units, word(0xFC00));
        const __mmask32 high = _mm512_cmpeq_epi16_mask(top6, word(0xD800));
        const __mmask32 low = _mm512_cmpeq_epi16_mask(top6, word(0xDC00));
        // Every unit one or two bytes long or half of a pair that lies wholly inside the block.
        if ((small | high | low) == 0xFFFFFFFFu && low == static_cast<__mmask32>(high << 1) && !(high >> 31)) {
            const __m512i cont = _mm512_or_si512(_mm512_and_si512(units, word(0x3F)), word(0x80));
            __m512i lead = _mm512_mask_mov_epi16(_mm512_or_si512(_mm512_srli_epi16(units, 6), word(0xC0)), ascii, units);
            const __m512i v = _mm512_add_epi16(_mm512_and_si512(units, word(0x3FF)), word(0x40));
            const __m512i highLead = _mm512_or_si512(_mm512_srli_epi16(v, 8), word(0xF0));
            const __m512i highCont = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(v, 2), word(0x3F)), word(0x80));
            const __m512i lowLead = _mm512_or_si512(
                _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(_mm512_permutexvar_epi16(shiftUp, v), word(3)), 4),
                                _mm512_and_si512(_mm512_srli_epi16(units, 6), word(0xF))),
                word(0x80));
            lead = _mm512_mask_mov_epi16(lead, high, highLead);
            lead = _mm512_mask_mov_epi16(lead, low, lowLead);
            const __m512i second = _mm512_mask_mov_epi16(cont, high, highCont);
            const __m512i words = _mm512_or_si512(lead, _mm512_slli_epi16(second, 8));
            // Each unit's first byte, and its second unless it is ASCII.
            const __mmask64 keep =
                _mm512_movepi8_mask(_mm512_movm_epi16(static_cast<__mmask32>(~ascii))) | 0x5555555555555555ull;
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, words));
            out += 64 - __builtin_popcount(ascii);
            p += 32;
            continue;
        }
        const char16_t *const blockEnd = p + 32;
        while (p < blockEnd)
            out = appendCharacterUTF8(p, end, out);
    }
    while (p < end && out <= limit)
        out = appendCharacterUTF8(p, end, out);
    return out;
}

bool hasAVX512VBMI2() {
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi2");
    return supported;
}

#endif

// The UTF-8 form of `text` fed to `sink` as above, by the vector encoder where the processor
// has one; the same bytes either way.
template <typename Sink>
void forEachUTF8Piece(QStringView text, UTF8Encoder encoder, Sink &&sink) {
#if defined(DZ_UTF8_AVX2)
    if (encoder == UTF8Encoder::fastest)
        encoder = hasAVX512VBMI2() ? UTF8Encoder::avx512 : UTF8Encoder::avx2;
    const bool usable = encoder == UTF8Encoder::avx512 ? hasAVX512VBMI2() : encoder == UTF8Encoder::avx2 && hasAVX2();
    if (usable) {
        constexpr std::size_t bufferBytes = 16384;
        unsigned char buffer[bufferBytes];
        const char16_t *p = text.utf16();
        const char16_t *const end = p + text.size();
        while (p < end) {
            const unsigned char *const written = encoder == UTF8Encoder::avx512
                ? appendUTF8AVX512(p, end, buffer, buffer + bufferBytes)
                : appendUTF8AVX2(p, end, buffer, buffer + bufferBytes);
            sink(buffer, static_cast<std::size_t>(written - buffer));
        }
        return;
    }
#endif
    forEachUTF8Chunk(text, std::forward<Sink>(sink));
}

struct DigestContext {
    DigestContext() : context(EVP_MD_CTX_new()) {}
    ~DigestContext() { EVP_MD_CTX_free(context); }
    DigestContext(const DigestContext &) = delete;
    DigestContext &operator=(const DigestContext &) = delete;
    EVP_MD_CTX *context;
};

// The digest of the UTF-8 bytes that `feed` hands to its sink.
template <typename Feed>
QString sha256Of(QStringView text, Feed &&feed) {
    thread_local DigestContext digestContext;
    EVP_MD_CTX *context = digestContext.context;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    bool ok = context && EVP_DigestInit_ex(context, sha256Digest(), nullptr) == 1;
    feed(text, [&](const unsigned char *bytes, std::size_t length) {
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

} // namespace

QString sha256(QStringView text) { return sha256(text, UTF8Encoder::fastest); }

QString sha256(QStringView text, UTF8Encoder encoder) {
    return sha256Of(text, [encoder](QStringView t, auto &&sink) { forEachUTF8Piece(t, encoder, sink); });
}

bool isUTF8EncoderAvailable(UTF8Encoder encoder) {
#if defined(DZ_UTF8_AVX2)
    if (encoder == UTF8Encoder::avx512)
        return hasAVX512VBMI2();
    if (encoder == UTF8Encoder::avx2)
        return hasAVX2();
#else
    if (encoder == UTF8Encoder::avx512 || encoder == UTF8Encoder::avx2)
        return false;
#endif
    return true;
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
