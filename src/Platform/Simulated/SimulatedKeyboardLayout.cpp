/*
 * Finds the key that types a character on one of two fixed layouts. A lookup settles which layout
 * is meant while holding the mutex, then searches that layout's constant table without it. The
 * setters take the same mutex, so a change made on another thread applies to a lookup as a whole
 * or not at all.
 */
#include "Platform/Simulated/SimulatedKeyboardLayout.h"

#include <array>

namespace dz {

namespace {

// One key with what it types alone and with shift. A char16_t holds the single UTF-16 unit that a
// QChar carries.
struct KeyCharacters {
    std::uint16_t keyCode;
    char16_t plain;
    char16_t shifted;
};

// The ANSI key positions of the original platform's virtual key codes.
constexpr std::array<KeyCharacters, 47> kUS{{
    {0, u'a', u'A'},   {1, u's', u'S'},   {2, u'd', u'D'},   {3, u'f', u'F'},   {4, u'h', u'H'},
    {5, u'g', u'G'},   {6, u'z', u'Z'},   {7, u'x', u'X'},   {8, u'c', u'C'},   {9, u'v', u'V'},
    {11, u'b', u'B'},  {12, u'q', u'Q'},  {13, u'w', u'W'},  {14, u'e', u'E'},  {15, u'r', u'R'},
    {16, u'y', u'Y'},  {17, u't', u'T'},  {18, u'1', u'!'},  {19, u'2', u'@'},  {20, u'3', u'#'},
    {21, u'4', u'$'},  {22, u'6', u'^'},  {23, u'5', u'%'},  {24, u'=', u'+'},  {25, u'9', u'('},
    {26, u'7', u'&'},  {27, u'-', u'_'},  {28, u'8', u'*'},  {29, u'0', u')'},  {30, u']', u'}'},
    {31, u'o', u'O'},  {32, u'u', u'U'},  {33, u'[', u'{'},  {34, u'i', u'I'},  {35, u'p', u'P'},
    {37, u'l', u'L'},  {38, u'j', u'J'},  {39, u'\'', u'"'}, {40, u'k', u'K'},  {41, u';', u':'},
    {42, u'\\', u'|'}, {43, u',', u'<'},  {44, u'/', u'?'},  {45, u'n', u'N'},  {46, u'm', u'M'},
    {47, u'.', u'>'},  {50, u'`', u'~'},
}};

// The Russian layout's letter keys (digits and most punctuation as on ANSI are left out: only
// the letters matter for shortcuts).
constexpr std::array<KeyCharacters, 33> kRussian{{
    {0, u'ф', u'Ф'},  {1, u'ы', u'Ы'},  {2, u'в', u'В'},  {3, u'а', u'А'},  {4, u'р', u'Р'},
    {5, u'п', u'П'},  {6, u'я', u'Я'},  {7, u'ч', u'Ч'},  {8, u'с', u'С'},  {9, u'м', u'М'},
    {11, u'и', u'И'}, {12, u'й', u'Й'}, {13, u'ц', u'Ц'}, {14, u'у', u'У'}, {15, u'к', u'К'},
    {16, u'н', u'Н'}, {17, u'е', u'Е'}, {31, u'щ', u'Щ'}, {32, u'г', u'Г'}, {33, u'х', u'Х'},
    {34, u'ш', u'Ш'}, {35, u'з', u'З'}, {37, u'д', u'Д'}, {38, u'о', u'О'}, {39, u'э', u'Э'},
    {40, u'л', u'Л'}, {41, u'ж', u'Ж'}, {43, u'б', u'Б'}, {45, u'т', u'Т'}, {46, u'ь', u'Ь'},
    {47, u'ю', u'Ю'}, {30, u'ъ', u'Ъ'}, {50, u'ё', u'Ё'},
}};

// Searches one column only and does not fold case. In the US table '!' with shift gives 18 but
// without shift gives nothing, and 'A' is likewise found only with shift. The size is a parameter
// so that both tables can use it.
template <std::size_t N>
std::optional<std::uint16_t> find(const std::array<KeyCharacters, N> &layout, QChar character, bool shift) {
    for (const KeyCharacters &key : layout) {
        if ((shift ? key.shifted : key.plain) == character.unicode()) {
            return key.keyCode;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint16_t> SimulatedKeyboardLayout::keyCode(QChar character, const std::optional<QString> &inputSource,
                                                              bool shift) const {
    QString source;
    {
        std::lock_guard guard(m_mutex);
        // Comes before the choice of layout, so even a lookup that names its input source answers
        // nothing.
        if (m_unreadable) {
            return std::nullopt;
        }
        // A named source wins over the current one. The name is copied so that the lock can be
        // released before the search.
        source = inputSource.value_or(m_current);
    }
    if (source == us) {
        return find(kUS, character, shift);
    }
    // There is no fallback to the US table: '1' is not among the Russian keys, so it answers
    // nothing here.
    if (source == russian) {
        return find(kRussian, character, shift);
    }
    // An unknown source gives the same answer as a character the layout lacks.
    return std::nullopt;
}

void SimulatedKeyboardLayout::setCurrent(QLatin1StringView inputSource) {
    std::lock_guard guard(m_mutex);
    // The name is not checked. With one that is neither layout, lookups that name no source answer
    // nothing until it is set again.
    m_current = QString(inputSource);
}

void SimulatedKeyboardLayout::setUnreadable(bool unreadable) {
    std::lock_guard guard(m_mutex);
    m_unreadable = unreadable;
}

} // namespace dz
