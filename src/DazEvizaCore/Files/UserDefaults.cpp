/*
 * Keeps typed settings under text keys and converts them leniently when they are read as another
 * type. The typed getters of UserDefaults go through object(), which the in-memory store and the
 * JSON-file store each implement, and let DefaultsValue convert the copy they get. The JSON store
 * reads its file once, in the constructor, and answers from memory afterwards; set() and a
 * removeObject() that finds its key rewrite the whole file with the mutex held. Entries that do
 * not decode are carried along beside the values, and an unreadable file is moved aside before the
 * first write.
 */
#include "DazEvizaCore/Files/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcUserDefaults, "dz.platform.defaults")

namespace dz {

namespace {

// Just these six ASCII characters are skipped. A no-break space is not, so a number behind one
// reads as 0.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

qsizetype skipBlanks(const QString &text, qsizetype i) {
    while (i < text.size() && isBlank(text.at(i))) {
        ++i;
    }
    return i;
}

// Text as a Boolean the way the original's string reading does it: after blanks, an optional
// sign and leading zeros, a "Y", "y", "T", "t" or a digit 1-9 means true; the rest is ignored.
bool textToBool(const QString &text) {
    qsizetype i = skipBlanks(text, 0);
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        ++i;
    }
    // "007" gets past its zeros to the 7 and is true; "0.5" stops at the point and is false,
    // although textToDouble() reads it as 0.5.
    while (i < text.size() && text.at(i) == u'0') {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// Leading decimal integer after blanks and an optional sign; 0 without digits; clamped to the
// 64-bit range on overflow.
qint64 textToInteger(const QString &text) {
    qsizetype i = skipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Accumulated as a negative number so the 64-bit minimum fits.
    qint64 value = 0;
    bool overflow = false;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        if (overflow) {
            continue;
        }
        // Tests before multiplying, since signed overflow is undefined. The division rounds toward
        // zero, which gives the exact bound: after 922337203685477580 a digit 8 still fits and
        // yields the minimum, while a digit 9 makes the bound -922337203685477579 and counts as
        // overflow.
        if (value < (minimum + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow) {
        return negative ? minimum : std::numeric_limits<qint64>::max();
    }
    if (negative) {
        return value;
    }
    // The minimum has no positive counterpart, so an unsigned "9223372036854775808" is clamped to
    // the maximum instead of being negated.
    return value == minimum ? std::numeric_limits<qint64>::max() : -value;
}

// The longest leading decimal number (sign, digits, fraction, exponent) after blanks; 0 when
// there is none.
double textToDouble(const QString &text) {
    const qsizetype start = skipBlanks(text, 0);
    qsizetype i = start;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9') {
            ++i;
        }
        return i - from;
    };
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        ++i;
    }
    qsizetype mantissaDigits = digits();
    if (i < text.size() && text.at(i) == u'.') {
        ++i;
        mantissaDigits += digits();
    }
    // Digits on either side of the point count together, so ".5" is a number, while "." or a lone
    // sign is 0.
    if (mantissaDigits == 0) {
        return 0.0;
    }
    // The number ends here unless the exponent turns out to have digits: "2e" and "2e+" read as 2,
    // "2e3x" as 2000.
    qsizetype end = i;
    if (i < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
        ++i;
        if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
            ++i;
        }
        if (digits() > 0) {
            end = i;
        }
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(QStringView(text).mid(start, end - start), &ok);
    if (ok) {
        return value;
    }
    // Out of range: the sign decides which infinity the number stands for.
    return text.at(start) == u'-' ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity();
}

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and values out of range
// are handled before the cast, which would be undefined for them.
qint64 realToInteger(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or beyond it is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<qint64>::max();
    }
    // Strictly less, unlike the upper check: -2^63 itself fits a qint64 and may be cast.
    if (value < -limit) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(value);
}

} // namespace

// These names are part of the file format: encodeValue() writes them and decodeValue() compares
// against the same literals. Changing one here alone would make newly written entries fail to
// decode on the next load.
QString DefaultsValue::typeName(Type type) {
    switch (type) {
    case Type::boolean:
        return QStringLiteral("bool");
    case Type::integer:
        return QStringLiteral("integer");
    case Type::real:
        return QStringLiteral("real");
    case Type::string:
        return QStringLiteral("string");
    case Type::data:
        return QStringLiteral("data");
    case Type::date:
        return QStringLiteral("date");
    }
    return {};
}

// Numbers are true when they are not zero and text goes through textToBool(). Data and dates have
// no Boolean reading and give false.
bool DefaultsValue::toBool() const {
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    if (const auto *value = std::get_if<qint64>(&m_value)) {
        return *value != 0;
    }
    if (const auto *value = std::get_if<double>(&m_value)) {
        return *value != 0.0; // NaN is not zero: true, as a number read would have it
    }
    if (const auto *value = std::get_if<QString>(&m_value)) {
        return textToBool(*value);
    }
    return false;
}

// Text yields its leading integer, so "12abc" is 12 and "3.7" is 3; data and dates give 0.
qint64 DefaultsValue::toInteger() const {
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value ? 1 : 0;
    }
    if (const auto *value = std::get_if<qint64>(&m_value)) {
        return *value;
    }
    if (const auto *value = std::get_if<double>(&m_value)) {
        return realToInteger(*value);
    }
    if (const auto *value = std::get_if<QString>(&m_value)) {
        return textToInteger(*value);
    }
    return 0;
}

double DefaultsValue::toDouble() const {
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value ? 1.0 : 0.0;
    }
    if (const auto *value = std::get_if<qint64>(&m_value)) {
        // Beyond 2^53 not every integer has a double of its own: 9007199254740993 becomes
        // 9007199254740992.
        return static_cast<double>(*value);
    }
    if (const auto *value = std::get_if<double>(&m_value)) {
        return *value;
    }
    if (const auto *value = std::get_if<QString>(&m_value)) {
        return textToDouble(*value);
    }
    return 0.0;
}

// Booleans become "1" and "0", not words, so the text reads back the same through toBool() and
// toInteger(). Data and dates are not turned into text.
std::optional<QString> DefaultsValue::toString() const {
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (const auto *value = std::get_if<qint64>(&m_value)) {
        return QString::number(*value);
    }
    if (const auto *value = std::get_if<double>(&m_value)) {
        // The fewest digits that still read back as the same double, so 0.1 gives "0.1".
        return QString::number(*value, 'g', QLocale::FloatingPointShortest);
    }
    if (const auto *value = std::get_if<QString>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

// No conversion here or in toDate(): a stored string is not offered as bytes, nor an integer as a
// date.
std::optional<QByteArray> DefaultsValue::toData() const {
    if (const auto *value = std::get_if<QByteArray>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<WallTime> DefaultsValue::toDate() const {
    if (const auto *value = std::get_if<WallTime>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

// A missing key gives false, just like a stored false; a caller that must tell them apart asks
// object(). The numeric getters do the same with 0.
bool UserDefaults::boolValue(const QString &key) const {
    const auto value = object(key);
    return value && value->toBool();
}

qint64 UserDefaults::integer(const QString &key) const {
    const auto value = object(key);
    return value ? value->toInteger() : 0;
}

double UserDefaults::doubleValue(const QString &key) const {
    const auto value = object(key);
    return value ? value->toDouble() : 0.0;
}

// Empty both for a missing key and for a value without a text form.
std::optional<QString> UserDefaults::string(const QString &key) const {
    const auto value = object(key);
    return value ? value->toString() : std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const {
    const auto value = object(key);
    return value ? value->toData() : std::nullopt;
}

std::optional<WallTime> UserDefaults::date(const QString &key) const {
    const auto value = object(key);
    return value ? value->toDate() : std::nullopt;
}

// ---- memory ----

std::optional<DefaultsValue> InMemoryUserDefaults::object(const QString &key) const {
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) {
        return std::nullopt;
    }
    return *it;
}

void InMemoryUserDefaults::set(const QString &key, const DefaultsValue &value) {
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, value);
}

void InMemoryUserDefaults::removeObject(const QString &key) {
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
}

QStringList InMemoryUserDefaults::keys() const {
    QMutexLocker lock(&m_mutex);
    QStringList keys = m_values.keys();
    // Sorted so that callers get a stable order whatever order the container keeps.
    keys.sort();
    return keys;
}

// ---- JSON file ----
//
// {"format": 1, "values": {"<key>": {"type": "<type>", "value": <value>}, ...}}
// Integers and dates (nanoseconds since the Unix epoch) are decimal text so that every 64-bit
// value survives; reals are numbers, or "nan", "inf", "-inf"; data is Base64.

namespace {

// decode() accepts exactly this number. Changing it turns existing files into unreadable ones,
// which are set aside at the first write.
constexpr int fileFormat = 1;

// Pairs the value with its type name, because JSON alone could not tell a real 3.0 from an
// integer, or data and dates from plain text. Each case relies on type() naming what the value
// holds, since the optionals are dereferenced unchecked.
QJsonObject encodeValue(const DefaultsValue &value) {
    QJsonObject entry;
    entry.insert(QStringLiteral("type"), DefaultsValue::typeName(value.type()));
    QJsonValue encoded;
    switch (value.type()) {
    case DefaultsValue::Type::boolean:
        encoded = value.toBool();
        break;
    case DefaultsValue::Type::integer:
        encoded = QString::number(value.toInteger());
        break;
    case DefaultsValue::Type::real: {
        const double real = value.toDouble();
        // JSON has no number for NaN or the infinities, so they are written as words that
        // decodeValue() maps back.
        if (std::isnan(real)) {
            encoded = QStringLiteral("nan");
        } else if (std::isinf(real)) {
            encoded = real > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        } else {
            encoded = real;
        }
        break;
    }
    case DefaultsValue::Type::string:
        encoded = *value.toString();
        break;
    case DefaultsValue::Type::data:
        encoded = QString::fromLatin1(value.toData()->toBase64());
        break;
    case DefaultsValue::Type::date:
        encoded = QString::number(value.toDate()->time_since_epoch().count());
        break;
    }
    entry.insert(QStringLiteral("value"), encoded);
    return entry;
}

// Strict decimal text of a 64-bit integer: optional "-", digits only, in range.
std::optional<qint64> strictInteger(const QJsonValue &value) {
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString text = value.toString();
    const qsizetype first = text.startsWith(u'-') ? 1 : 0;
    // Catches the empty text and a lone "-", which the digit loop below would let through.
    if (text.size() == first) {
        return std::nullopt;
    }
    for (qsizetype i = first; i < text.size(); ++i) {
        // toLongLong() by itself would also take a leading "+" or surrounding blanks; after this
        // check it is left to judge the range.
        if (text.at(i) < u'0' || text.at(i) > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 result = text.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return result;
}

// Unlike the getters, this converts nothing between types: an "integer" entry holding a JSON
// number, or a "bool" holding text, is refused. The caller keeps a refused entry in its raw form,
// so refusing loses no data.
std::optional<DefaultsValue> decodeValue(const QJsonValue &entryValue) {
    if (!entryValue.isObject()) {
        return std::nullopt;
    }
    const QJsonObject entry = entryValue.toObject();
    const QJsonValue type = entry.value(QStringLiteral("type"));
    const QJsonValue value = entry.value(QStringLiteral("value"));
    if (!type.isString()) {
        return std::nullopt;
    }
    const QString name = type.toString();
    if (name == QLatin1String("bool")) {
        if (!value.isBool()) {
            return std::nullopt;
        }
        return DefaultsValue(value.toBool());
    }
    if (name == QLatin1String("integer")) {
        if (const auto integer = strictInteger(value)) {
            return DefaultsValue(*integer);
        }
        return std::nullopt;
    }
    if (name == QLatin1String("real")) {
        if (value.isDouble()) {
            return DefaultsValue(value.toDouble());
        }
        if (value.isString()) {
            const QString text = value.toString();
            if (text == QLatin1String("nan")) {
                return DefaultsValue(std::numeric_limits<double>::quiet_NaN());
            }
            if (text == QLatin1String("inf")) {
                return DefaultsValue(std::numeric_limits<double>::infinity());
            }
            if (text == QLatin1String("-inf")) {
                return DefaultsValue(-std::numeric_limits<double>::infinity());
            }
        }
        return std::nullopt;
    }
    if (name == QLatin1String("string")) {
        if (!value.isString()) {
            return std::nullopt;
        }
        return DefaultsValue(value.toString());
    }
    if (name == QLatin1String("data")) {
        if (!value.isString()) {
            return std::nullopt;
        }
        // Without the abort option, characters outside the Base64 alphabet would be skipped and
        // damaged text would decode to wrong bytes.
        const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        return DefaultsValue(decoded.decoded);
    }
    if (name == QLatin1String("date")) {
        if (const auto nanoseconds = strictInteger(value)) {
            return DefaultsValue(WallTime(std::chrono::nanoseconds(*nanoseconds)));
        }
        return std::nullopt;
    }
    // A type name unknown here, which decode() keeps as an undecoded entry.
    return std::nullopt;
}

} // namespace

QByteArray JsonFileUserDefaults::encode(const Contents &contents) {
    // Starts from the raw entries so that a rewrite does not drop what could not be decoded.
    // Values go in afterwards and would win over a raw entry of the same key.
    QJsonObject values = contents.undecodedEntries;
    for (auto it = contents.values.cbegin(); it != contents.values.cend(); ++it) {
        values.insert(it.key(), encodeValue(it.value()));
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), fileFormat);
    root.insert(QStringLiteral("values"), values);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Returns the contents, or a message when the file as a whole is unusable. A single bad entry does
// not fail the file; it goes to undecodedEntries.
std::variant<JsonFileUserDefaults::Contents, QString> JsonFileUserDefaults::decode(const QByteArray &bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset);
    }
    if (!document.isObject()) {
        return QStringLiteral("the top level is not an object");
    }
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QStringLiteral("format"));
    // Compared as a double, so 1.5 is refused instead of being cut down to 1.
    if (!format.isDouble() || format.toDouble() != fileFormat) {
        return QStringLiteral("unknown format");
    }
    const QJsonValue values = root.value(QStringLiteral("values"));
    if (!values.isObject()) {
        return QStringLiteral("\"values\" is not an object");
    }
    Contents contents;
    const QJsonObject entries = values.toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (auto value = decodeValue(it.value())) {
            contents.values.insert(it.key(), *value);
        } else {
            contents.undecodedEntries.insert(it.key(), it.value());
        }
    }
    return contents;
}

JsonFileUserDefaults::JsonFileUserDefaults(QString filePath) : m_filePath(std::move(filePath)) {
    QFile file(m_filePath);
    // A missing file is the normal first start: the store is empty and there is no load error.
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("cannot open: %1").arg(file.errorString());
    } else {
        auto decoded = decode(file.readAll());
        if (auto *contents = std::get_if<Contents>(&decoded)) {
            m_contents = std::move(*contents);
            if (!m_contents.undecodedEntries.isEmpty()) {
                qCWarning(lcUserDefaults).noquote()
                    << "user defaults: entries that do not decode are kept as they are:"
                    << m_contents.undecodedEntries.keys().join(QStringLiteral(", "));
            }
        } else {
            // m_contents stays empty here. The recorded error is also what makes writeLocked()
            // move the file aside before writing.
            m_loadError = std::get<QString>(decoded);
        }
    }
    if (m_loadError) {
        qCWarning(lcUserDefaults).noquote() << "user defaults file" << m_filePath << "is unreadable ("
                                            << *m_loadError << "); starting empty";
    }
}

// Stays set after later successful writes, as it describes the load in the constructor.
std::optional<QString> JsonFileUserDefaults::loadError() const {
    QMutexLocker lock(&m_mutex);
    return m_loadError;
}

std::optional<QString> JsonFileUserDefaults::lastWriteError() const {
    QMutexLocker lock(&m_mutex);
    return m_lastWriteError;
}

// Finds decoded values alone; a key whose entry did not decode looks missing, here and in keys().
std::optional<DefaultsValue> JsonFileUserDefaults::object(const QString &key) const {
    QMutexLocker lock(&m_mutex);
    const auto it = m_contents.values.constFind(key);
    if (it == m_contents.values.cend()) {
        return std::nullopt;
    }
    return *it;
}

void JsonFileUserDefaults::set(const QString &key, const DefaultsValue &value) {
    QMutexLocker lock(&m_mutex);
    // Keeps a key in one of the two maps only, so a new value replaces the raw entry for good and
    // a later removal leaves nothing behind.
    m_contents.undecodedEntries.remove(key);
    m_contents.values.insert(key, value);
    // The new value stays in memory even if this write fails; lastWriteError() then tells why.
    // Since the whole contents are written each time, the next successful write catches up.
    writeLocked();
}

void JsonFileUserDefaults::removeObject(const QString &key) {
    QMutexLocker lock(&m_mutex);
    // The raw entries are searched too, so an entry that did not decode can still be removed. An
    // unknown key causes no disk write.
    const bool had = m_contents.values.remove(key) > 0 || m_contents.undecodedEntries.contains(key);
    m_contents.undecodedEntries.remove(key);
    if (had) {
        writeLocked();
    }
}

QStringList JsonFileUserDefaults::keys() const {
    QMutexLocker lock(&m_mutex);
    QStringList keys = m_contents.values.keys();
    keys.sort();
    return keys;
}

// The caller holds m_mutex, so contents and error state cannot change during the write and writes
// from several threads on this object follow one another. Each failure records m_lastWriteError
// and returns.
void JsonFileUserDefaults::writeLocked() {
    const QFileInfo info(m_filePath);
    if (!QDir().mkpath(info.absolutePath())) {
        m_lastWriteError = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        qCWarning(lcUserDefaults).noquote() << "user defaults:" << *m_lastWriteError;
        return;
    }
    // The first write over a file we could not read keeps that file instead of replacing it.
    if (m_loadError && !m_unreadableFileKept && QFile::exists(m_filePath)) {
        QString keptPath = m_filePath + QStringLiteral(".unreadable");
        // Looks for a free name, trying ".unreadable", then ".unreadable-2", ".unreadable-3" and
        // so on, so copies kept earlier are not touched.
        for (int n = 2; QFile::exists(keptPath); ++n) {
            keptPath = m_filePath + QStringLiteral(".unreadable-") + QString::number(n);
        }
        // On failure nothing is written and m_unreadableFileKept stays false, so the next write
        // tries the move again.
        if (!QFile::rename(m_filePath, keptPath)) {
            m_lastWriteError = QStringLiteral("cannot keep the unreadable file as %1").arg(keptPath);
            qCWarning(lcUserDefaults).noquote() << "user defaults:" << *m_lastWriteError;
            return;
        }
        qCWarning(lcUserDefaults).noquote() << "user defaults: the unreadable file is kept as" << keptPath;
    }
    // From here on the file at this path is our own. Without the flag, a second write after a load
    // error would move the freshly written settings aside as unreadable.
    m_unreadableFileKept = true;

    // Writes to a temporary file that replaces the target in commit(); the early returns leave the
    // previous file in place.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastWriteError = QStringLiteral("cannot open for writing: %1").arg(file.errorString());
        qCWarning(lcUserDefaults).noquote() << "user defaults:" << *m_lastWriteError;
        return;
    }
    // Narrowed before the contents are written, so they do not sit in a file that other users may
    // read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(encode(m_contents));
    // Also reports an error from write() above, whose result is therefore not checked separately.
    if (!file.commit()) {
        m_lastWriteError = QStringLiteral("cannot write: %1").arg(file.errorString());
        qCWarning(lcUserDefaults).noquote() << "user defaults:" << *m_lastWriteError;
        return;
    }
    m_lastWriteError.reset();
}

// The generic location is shared by all applications and carries no application name, so the
// folder is added here. writeLocked() creates it when needed.
QString JsonFileUserDefaults::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/DazEviza/defaults.json");
}

} // namespace dz
