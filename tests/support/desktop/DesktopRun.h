// `scripts/run --desktop` as a person starts it from a terminal on the desktop: the built
// application on the real platforms with its own local service, its printed lines read as
// they come.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <optional>

namespace dz::test {

// The build folder a test binary belongs to (tests/ sits right below it).
inline QString buildFolder() { return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath(); }

class DesktopRun {
public:
    // `scaleFactor` (QT_SCALE_FACTOR) is given to this run only; empty leaves it alone.
    explicit DesktopRun(const QString &repositoryRoot, const QString &scaleFactor = QString()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!scaleFactor.isEmpty()) {
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        }
        // The run chooses its platforms itself, as from a terminal on the desktop.
        environment.remove(QStringLiteral("DAZEVIZA_PLATFORM"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("BUILD_DIR"), buildFolder());
        environment.insert(QStringLiteral("DZ_NO_SETUP"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(repositoryRoot + QStringLiteral("/scripts/run"), {QStringLiteral("--desktop")});
    }
    ~DesktopRun() {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    DesktopRun(const DesktopRun &) = delete;
    DesktopRun &operator=(const DesktopRun &) = delete;

    // Waits (real time, the desktop's events running) until a printed line matches.
    std::optional<QString> waitForLine(const QRegularExpression &pattern, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines.append(line);
                if (pattern.match(line).hasMatch()) {
                    return line;
                }
            }
            if (m_process.state() == QProcess::NotRunning) {
                break;
            }
            m_process.waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        return std::nullopt;
    }
    void interrupt() { ::kill(pid_t(m_process.processId()), SIGINT); }
    bool finished(int milliseconds) { return m_process.waitForFinished(milliseconds); }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
    [[nodiscard]] QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    [[nodiscard]] QString printed() const { return m_lines.join(QLatin1Char('\n')); }

private:
    QProcess m_process;
    QStringList m_lines;
};

} // namespace dz::test
