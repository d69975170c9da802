/*
 * Turns optional rectangles into locale-independent text and filters messages on their way to the
 * log. A message has to pass the switch first, then a lookup in the remembered set under the
 * mutex, and it is written only after the lock is released. The caller has already built the
 * message by then, so formatting costs the same with the switch off unless isEnabled is asked
 * first.
 */
#include "Core/Accessibility/GeometryDiagnostics.h"

#include "DazEvizaCore/Geometry/RectRules.h"

#include <charconv>

using namespace Qt::Literals::StringLiterals;

namespace dz {

Q_LOGGING_CATEGORY(lcGeometry, "com.tessavornick.DazEviza.Geometry")

namespace {
// printf's "%.1f" (the exact binary value rounded, ties to even), without the C library's
// locale: to_chars never writes a decimal comma.
QString oneDecimal(double value) {
    // The largest double has 309 digits before the point; with a sign, the point and one decimal
    // that makes 312 characters, so 400 hold every finite value.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) {
        return QString::number(value, 'f', 1);
    }
    return QString::fromLatin1(buffer, result.ptr - buffer);
}
} // namespace

GeometryDiagnostics::GeometryDiagnostics(std::shared_ptr<const UserDefaults> defaults)
    : m_defaults(std::move(defaults)) {}

bool GeometryDiagnostics::isEnabled() const {
    if (qgetenv("DAZEVIZA_GEOMETRY_DIAGNOSTICS") == "1") {
        return true;
    }
    return m_defaults && m_defaults->boolValue(u"geometryDiagnosticsEnabled"_s);
}

QString GeometryDiagnostics::rect(const std::optional<QRectF> &rect) {
    if (!rect) {
        return u"nil"_s;
    }
    const QRectF standard = rects::standardized(*rect);
    return u"{x="_s + oneDecimal(standard.x()) + u",y="_s + oneDecimal(standard.y()) + u",w="_s +
           oneDecimal(standard.width()) + u",h="_s + oneDecimal(standard.height()) + u'}';
}

void GeometryDiagnostics::logOnce(const QString &message) {
    if (!isEnabled()) {
        return;
    }
    {
        std::lock_guard guard(m_mutex);
        if (m_previousMessages.contains(message)) {
            return;
        }
        // Emptied before the insert, so the set never exceeds the limit: the message that finds
        // 4096 entries becomes the only one.
        if (m_previousMessages.size() >= maximumRememberedLines) {
            m_previousMessages.clear();
        }
        m_previousMessages.insert(message);
    }
    qCInfo(lcGeometry).noquote() << message;
}

qsizetype GeometryDiagnostics::rememberedLineCount() const {
    std::lock_guard guard(m_mutex);
    return m_previousMessages.size();
}

} // namespace dz
