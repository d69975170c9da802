// Credential removal takes any text: it never crashes, never makes a text longer than the
// input plus the markers it put in, and a second pass changes nothing; the same holds for the
// log's full-fidelity rule and the tracker's free-text scrubbing, which run it last.
#include "DazEvizaDiagnostics/CredentialDetector.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Control characters made visible, so a report shows the whole text.
QByteArray printable(const QString &text) {
    QByteArray out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20) {
            out += "\\x" + QByteArray::number(c.unicode(), 16);
        } else {
            out += QString(c).toUtf8();
        }
    }
    return out;
}

void check(bool holds, const char *what, const QString &input, const QString &once, const QString &twice) {
    if (!holds) {
        std::fprintf(stderr, "%s:\n  input: %s\n  once:  %s\n  twice: %s\n", what, printable(input).constData(),
                     printable(once).constData(), printable(twice).constData());
        std::abort();
    }
}

qsizetype markersIn(const QString &text) {
    return text.count(dz::CredentialDetector::marker);
}

void checkRedaction(const QString &input, QString (*redact)(const QString &), const char *name) {
    const QString once = redact(input);
    const QString twice = redact(once);
    // Every replacement swaps at least one character for a marker.
    const qsizetype added = markersIn(once) - markersIn(input);
    check(once.size() <= input.size() + std::max<qsizetype>(added, 0) * dz::CredentialDetector::marker.size(),
          name, input, once, twice);
    check(twice == once, name, input, once, twice);
}

QString logged(const QString &text) { return dz::DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("note")); }

QString tracked(const QString &text) { return dz::GlitchTipReporter::sanitizeText(text); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkRedaction(input, dz::CredentialDetector::redact, "detector");
    checkRedaction(input, logged, "log");
    checkRedaction(input, tracked, "tracker");
    // The scrub's shortcut for values no pattern can match gives what the whole scrub gives.
    const QString whole = dz::DiagnosticPrivacy::scrubInlineCredentialsInFull(input);
    const QString quick = dz::DiagnosticPrivacy::scrubInlineCredentials(input);
    check(quick == whole, "shortcut", input, quick, whole);
    return 0;
}
