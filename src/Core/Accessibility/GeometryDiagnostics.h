// An opt-in aid for coordinate problems in particular applications: when switched on, geometry
// measurements are written as text lines to the log category "com.tessavornick.DazEviza.Geometry",
// each distinct line once. Separate from the structured diagnostic log.
//
//   diagnostics.logOnce(u"FIELD bundle="_s + bundle + u" rawElement="_s + GeometryDiagnostics::rect(frame));
//
// Switched on by the environment variable DAZEVIZA_GEOMETRY_DIAGNOSTICS set to exactly "1", or
// else by the user default "geometryDiagnosticsEnabled" (both read afresh on every use). The
// composition root makes the one instance. Any thread.
//
// The set of lines already written is emptied whole when it holds 4096 lines, so typing with the
// switch on cannot grow memory without bound; a line may then be written again.
#pragma once

#include "DazEvizaCore/Files/UserDefaults.h"

#include <QLoggingCategory>
#include <QRectF>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace dz {

Q_DECLARE_LOGGING_CATEGORY(lcGeometry)

class GeometryDiagnostics {
public:
    static constexpr qsizetype maximumRememberedLines = 4096;

    explicit GeometryDiagnostics(std::shared_ptr<const UserDefaults> defaults);

    [[nodiscard]] bool isEnabled() const;
    // "nil", or "{x=%.1f,y=%.1f,w=%.1f,h=%.1f}" of the standardised rectangle, whatever the locale.
    [[nodiscard]] static QString rect(const std::optional<QRectF> &rect);
    // Writes the line unless the switch is off or the line was written already.
    void logOnce(const QString &message);

    [[nodiscard]] qsizetype rememberedLineCount() const;

private:
    std::shared_ptr<const UserDefaults> m_defaults;
    mutable std::mutex m_mutex;
    QSet<QString> m_previousMessages;
};

} // namespace dz
