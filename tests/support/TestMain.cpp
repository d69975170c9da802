/*
 * Creates a throwaway folder tree and points the process environment at it, so code that reads
 * these variables afterwards gets the test's own paths.
 */
#include "support/TestMain.h"

#include <QDir>

#include <cstdlib>

namespace dz::test {

namespace {
void setFolder(const char *variable, const QString &path) {
    QDir().mkpath(path);
    // Owner-only access is what the XDG specification demands of the runtime folder; the other
    // folders get the same.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv(variable, QFile::encodeName(path));
}
} // namespace

TestEnvironment::TestEnvironment() {
    // Without a temporary folder the root path would be empty and the folders below would start at
    // "/home", so the process ends before anything is set.
    if (!m_root.isValid()) {
        std::abort();
    }
    const QString root = m_root.path();
    setFolder("HOME", root + QStringLiteral("/home"));
    setFolder("XDG_DATA_HOME", root + QStringLiteral("/home/.local/share"));
    setFolder("XDG_CONFIG_HOME", root + QStringLiteral("/home/.config"));
    setFolder("XDG_CACHE_HOME", root + QStringLiteral("/home/.cache"));
    setFolder("XDG_STATE_HOME", root + QStringLiteral("/home/.local/state"));
    setFolder("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A value set by the caller wins, so the same binary can run against another platform.
    if (qEnvironmentVariableIsEmpty("DAZEVIZA_PLATFORM")) {
        qputenv("DAZEVIZA_PLATFORM", "simulated");
    }
    // The peer's CA, when a peer fixture runs, is trusted the way the application trusts it.
    const QByteArray ca = qgetenv("DZ_PEER_CA_FILE");
    if (!ca.isEmpty()) {
        qputenv("SSL_CERT_FILE", ca);
    }
}

} // namespace dz::test
