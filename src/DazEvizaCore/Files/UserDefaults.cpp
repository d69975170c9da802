#include "DazEvizaCore/Files/UserDefaults.h"

#include "DazEvizaCore/Concurrency/ThreadContext.h"
#include "DazEvizaCore/Files/FileIO.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QPromise>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <utility>

Q_LOGGING_CATEGORY(lcUserDefaults, "dz.core.defaults")

namespace dz {

namespace {

DefaultsWrite finishedWrite(DefaultsWriteResult result) {
    QPromise<DefaultsWriteResult> promise;
    promise.start();
    promise.addResult(std::move(result));
    promise.finish();
    return promise.future();
}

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
    if (mantissaDigits == 0) {
        return 0.0;
    }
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

qint64 realToInteger(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or beyond it is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<qint64>::max();
    }
    if (value < -limit) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(value);
}

} // namespace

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

std::optional<QString> DefaultsValue::toString() const {
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (const auto *value = std::get_if<qint64>(&m_value)) {
        return QString::number(*value);
    }
    if (const auto *value = std::get_if<double>(&m_value)) {
        return QString::number(*value, 'g', QLocale::FloatingPointShortest);
    }
    if (const auto *value = std::get_if<QString>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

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

DefaultsWrite InMemoryUserDefaults::set(const QString &key, const DefaultsValue &value) {
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, value);
    return finishedWrite({});
}

DefaultsWrite InMemoryUserDefaults::removeObject(const QString &key) {
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
    return finishedWrite({});
}

QStringList InMemoryUserDefaults::keys() const {
    QMutexLocker lock(&m_mutex);
    QStringList keys = m_values.keys();
    keys.sort();
    return keys;
}

// ---- JSON file ----
//
// {"format": 1, "values": {"<key>": {"type": "<type>", "value": <value>}, ...}}
// Integers and dates (nanoseconds since the Unix epoch) are decimal text so that every 64-bit
// value survives; reals are numbers, or "nan", "inf", "-inf"; data is Base64.

namespace {

constexpr int fileFormat = 1;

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
    if (text.size() == first) {
        return std::nullopt;
    }
    for (qsizetype i = first; i < text.size(); ++i) {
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
    return std::nullopt;
}

} // namespace

QByteArray JsonFileUserDefaults::encode(const Contents &contents) {
    QJsonObject values = contents.undecodedEntries;
    for (auto it = contents.values.cbegin(); it != contents.values.cend(); ++it) {
        values.insert(it.key(), encodeValue(it.value()));
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), fileFormat);
    root.insert(QStringLiteral("values"), values);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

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

QString UserDefaultsError::diagnosticName() const {
    switch (kind) {
    case Kind::createFolder:
        return QStringLiteral("UserDefaultsError.createFolder");
    case Kind::keepUnreadableFile:
        return QStringLiteral("UserDefaultsError.keepUnreadableFile");
    case Kind::write:
        break;
    }
    return QStringLiteral("UserDefaultsError.write");
}

struct JsonFileUserDefaults::State {
    explicit State(QString path) : filePath(std::move(path)) {}

    const QString filePath;
    std::optional<QString> loadError; // set once, before any other thread sees the state

    mutable QMutex mutex;
    // Under `mutex`.
    Contents contents;
    bool dirty = false;          // memory holds changes no write has taken yet
    bool writeScheduled = false; // a hop to the event loop is on its way
    std::vector<QPromise<DefaultsWriteResult>> waiting;
    DefaultsWriteResult lastResult;

    // On the executor only.
    bool unreadableFileKept = false;

    // Writes what memory holds when anything changed since the last write. On the executor.
    void writePending() {
        Contents snapshot;
        std::vector<QPromise<DefaultsWriteResult>> promises;
        {
            QMutexLocker lock(&mutex);
            if (!dirty) {
                return;
            }
            dirty = false;
            snapshot = contents; // implicitly shared: the encoding below runs without the lock
            promises = std::exchange(waiting, {});
        }
        DefaultsWriteResult result = write(encode(snapshot));
        if (!result) {
            qCWarning(lcUserDefaults).noquote() << "user defaults: cannot write" << filePath << "("
                                                << result.error().diagnosticName() << result.error().error.description()
                                                << "); memory keeps the values";
        }
        {
            QMutexLocker lock(&mutex);
            lastResult = result;
        }
        for (auto &promise : promises) {
            promise.addResult(result);
            promise.finish();
        }
    }

    DefaultsWriteResult write(const QByteArray &bytes) {
        const QFileInfo info(filePath);
        if (auto made = createFolder(info.absolutePath()); !made) {
            return tl::unexpected(UserDefaultsError{UserDefaultsError::Kind::createFolder, made.error()});
        }
        // The first write over a file we could not read keeps that file instead of replacing it.
        if (loadError && !unreadableFileKept && (info.exists() || info.isSymLink())) {
            QString keptPath = filePath + QStringLiteral(".unreadable");
            for (int n = 2; QFileInfo::exists(keptPath) || QFileInfo(keptPath).isSymLink(); ++n) {
                keptPath = filePath + QStringLiteral(".unreadable-") + QString::number(n);
            }
            if (::rename(QFile::encodeName(filePath).constData(), QFile::encodeName(keptPath).constData()) != 0) {
                return tl::unexpected(
                    UserDefaultsError{UserDefaultsError::Kind::keepUnreadableFile, SystemError::fromErrno(errno)});
            }
            qCWarning(lcUserDefaults).noquote() << "user defaults: the unreadable file is kept as" << keptPath;
        }
        unreadableFileKept = true;
        if (auto written = writeFileAtomically(filePath, bytes); !written) {
            return tl::unexpected(UserDefaultsError{UserDefaultsError::Kind::write, written.error()});
        }
        return {};
    }
};

JsonFileUserDefaults::JsonFileUserDefaults(QString filePath)
    : m_state(std::make_shared<State>(std::move(filePath))),
      m_loopContext(threadContext()),
      m_executor(std::make_shared<SerialExecutor>(QStringLiteral("com.tessavornick.DazEviza.UserDefaults"))) {
    State &state = *m_state;
    auto bytes = readWholeFile(state.filePath);
    if (!bytes) {
        if (bytes.error().code == ENOENT) {
            return;
        }
        state.loadError = QStringLiteral("cannot open: %1").arg(bytes.error().description());
    } else {
        auto decoded = decode(*bytes);
        if (auto *contents = std::get_if<Contents>(&decoded)) {
            state.contents = std::move(*contents);
            if (!state.contents.undecodedEntries.isEmpty()) {
                qCWarning(lcUserDefaults).noquote()
                    << "user defaults: entries that do not decode are kept as they are:"
                    << state.contents.undecodedEntries.keys().join(QStringLiteral(", "));
            }
        } else {
            state.loadError = std::get<QString>(decoded);
        }
    }
    if (state.loadError) {
        qCWarning(lcUserDefaults).noquote() << "user defaults file" << state.filePath << "is unreadable ("
                                            << *state.loadError << "); starting empty";
    }
}

JsonFileUserDefaults::~JsonFileUserDefaults() { flush(); }

QString JsonFileUserDefaults::filePath() const { return m_state->filePath; }

std::optional<QString> JsonFileUserDefaults::loadError() const { return m_state->loadError; }

std::optional<DefaultsValue> JsonFileUserDefaults::object(const QString &key) const {
    QMutexLocker lock(&m_state->mutex);
    const auto it = m_state->contents.values.constFind(key);
    if (it == m_state->contents.values.cend()) {
        return std::nullopt;
    }
    return *it;
}

DefaultsWrite JsonFileUserDefaults::set(const QString &key, const DefaultsValue &value) {
    QMutexLocker lock(&m_state->mutex);
    m_state->contents.undecodedEntries.remove(key);
    m_state->contents.values.insert(key, value);
    return scheduleWriteLocked();
}

DefaultsWrite JsonFileUserDefaults::removeObject(const QString &key) {
    QMutexLocker lock(&m_state->mutex);
    Contents &contents = m_state->contents;
    const bool had = contents.values.remove(key) > 0 || contents.undecodedEntries.contains(key);
    contents.undecodedEntries.remove(key);
    if (!had) {
        return finishedWrite({});
    }
    return scheduleWriteLocked();
}

DefaultsWrite JsonFileUserDefaults::scheduleWriteLocked() {
    QPromise<DefaultsWriteResult> promise;
    promise.start();
    DefaultsWrite future = promise.future();
    m_state->waiting.push_back(std::move(promise));
    m_state->dirty = true;
    if (m_state->writeScheduled) {
        return future;
    }
    m_state->writeScheduled = true;
    auto post = [state = std::weak_ptr<State>(m_state), weakExecutor = std::weak_ptr<SerialExecutor>(m_executor)] {
        const auto shared = state.lock();
        const auto executor = weakExecutor.lock();
        if (!shared || !executor) {
            return; // the store is gone; its destructor wrote what was pending
        }
        {
            QMutexLocker lock(&shared->mutex);
            shared->writeScheduled = false;
        }
        executor->post([shared] { shared->writePending(); });
    };
    if (m_loopContext) {
        // At the next turn of the loop, so the changes made in this one share the write.
        QMetaObject::invokeMethod(m_loopContext.data(), std::move(post), Qt::QueuedConnection);
    } else {
        m_executor->post([state = m_state] {
            {
                QMutexLocker lock(&state->mutex);
                state->writeScheduled = false;
            }
            state->writePending();
        });
    }
    return future;
}

DefaultsWriteResult JsonFileUserDefaults::flush() {
    if (m_executor->isCurrentThread()) {
        m_state->writePending();
    } else {
        std::promise<void> done;
        m_executor->post([state = m_state, &done] {
            state->writePending();
            done.set_value();
        }, [&done] { done.set_value(); });
        done.get_future().wait();
    }
    QMutexLocker lock(&m_state->mutex);
    return m_state->lastResult;
}

QStringList JsonFileUserDefaults::keys() const {
    QMutexLocker lock(&m_state->mutex);
    QStringList keys = m_state->contents.values.keys();
    keys.sort();
    return keys;
}

QString JsonFileUserDefaults::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/DazEviza/defaults.json");
}

ReportedError reportedError(const UserDefaultsError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::UserDefaultsError");
    reported.domain = QStringLiteral("DazEviza.UserDefaultsError");
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.error.description();
    reported.underlying = ReportedError::Underlying{error.error.domain, error.error.code, error.error.description()};
    return reported;
}

} // namespace dz
