// The scheme handler's desktop entry: its text (the program's own path quoted as one argument,
// then %u, and the dazeviza-app handler type), written only when missing or different, mode
// 0600 in a 0700 folder, and a link planted at its name replaced rather than written through.
#include "Platform/Linux/UrlSchemeRegistration.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {
// Whether the entry was written, or the failure's text.
QString outcome(const tl::expected<bool, QString> &result) {
    // Folds written, unchanged and failed into one string, so a failing comparison prints the
    // error's text instead of just a mismatch.
    return result ? (*result ? u"wrote"_s : u"kept"_s) : result.error();
}
} // namespace

// Tests the registration in three steps: the entry's text as a plain value, writing it into a
// temporary folder, and the calls to the desktop's helper programs, which are replaced by logging
// scripts found through PATH.
class UrlSchemeRegistrationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entryText() {
        const auto text = UrlSchemeRegistration::entryText(u"/opt/Daz Eviza/dazeviza"_s);
        QVERIFY(text);
        // The space forces quotes around the path, while %u stays outside them, because field
        // codes are not to be used inside a quoted argument.
        QVERIFY2(text->contains("\nExec=\"/opt/Daz Eviza/dazeviza\" %u\n"), text->constData());
        // A plain path bare, as xdg-open's generic mode reads it.
        const auto plain = UrlSchemeRegistration::entryText(u"/usr/lib/dazeviza-1.0/dazeviza"_s);
        QVERIFY(plain && plain->contains("\nExec=/usr/lib/dazeviza-1.0/dazeviza %u\n"));
        const auto percent = UrlSchemeRegistration::entryText(u"/opt/100%/dazeviza"_s);
        // The percent sign is doubled so that it is not read as a field code, and such a path is
        // quoted even without a space.
        QVERIFY(percent && percent->contains("\nExec=\"/opt/100%%/dazeviza\" %u\n"));
        QVERIFY(text->contains("\nMimeType=x-scheme-handler/dazeviza-app;\n"));
        QVERIFY(text->startsWith("[Desktop Entry]\n"));
        // A line break can't be part of the value and an empty path names no program, so both give
        // no text at all.
        QCOMPARE(UrlSchemeRegistration::entryText(u"/bin/da\nze"_s), std::nullopt);
        QCOMPARE(UrlSchemeRegistration::entryText(QString()), std::nullopt);
    }

    void writtenOnlyWhenMissingOrDifferent() {
        QTemporaryDir root;
        const QString folder = root.path() + u"/share/applications"_s;
        const QString entry = folder + u'/' + UrlSchemeRegistration::desktopFileName;
        // Neither "share" nor "applications" exists yet, so this also covers making the folders
        // whose mode is checked below.
        QCOMPARE(outcome(UrlSchemeRegistration::writeEntry(folder, u"/usr/bin/dazeviza"_s)), u"wrote"_s);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(entry).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        // The same program gives the same text, so the file is left alone.
        QCOMPARE(outcome(UrlSchemeRegistration::writeEntry(folder, u"/usr/bin/dazeviza"_s)), u"kept"_s);
        // Another path changes the Exec line, and the entry is written again.
        QCOMPARE(outcome(UrlSchemeRegistration::writeEntry(folder, u"/opt/dazeviza"_s)), u"wrote"_s);
    }

    void aLinkAtTheEntryIsReplacedNotFollowed() {
        QTemporaryDir root;
        const QString folder = root.path() + u"/applications"_s;
        QVERIFY(QDir().mkpath(folder));
        const QString target = root.path() + u"/victim"_s;
        {
            QFile victim(target);
            QVERIFY(victim.open(QIODevice::WriteOnly));
            victim.write("keep me");
        }
        const QString entry = folder + u'/' + UrlSchemeRegistration::desktopFileName;
        // The link stands at the very name the entry will get. Following it would put the entry's
        // text into the target, which the last comparison would show.
        QVERIFY(QFile::link(target, entry));
        QCOMPARE(outcome(UrlSchemeRegistration::writeEntry(folder, u"/usr/bin/dazeviza"_s)), u"wrote"_s);
        QVERIFY(!QFileInfo(entry).isSymLink());
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep me"));
    }

    // The helper programs are stand-ins on PATH that log their arguments; the default handler
    // they report decides whether one is set.
    void theDefaultHandlerIsSetOnlyWhenNoneIs_data() {
        QTest::addColumn<QString>("current"); // what "xdg-mime query default" prints
        QTest::addColumn<int>("queryStatus");
        QTest::addColumn<bool>("madeDefault");
        // Empty output with exit status 0 is the one case here in which the handler is made the
        // default.
        QTest::addRow("none set") << QString() << 0 << true;
        QTest::addRow("the user's choice") << u"other-app.desktop"_s << 0 << false;
        QTest::addRow("already ours") << UrlSchemeRegistration::desktopFileName << 0 << false;
        // The output is empty here too, but the failed status means the current handler is
        // unknown, so nothing may be set over it.
        QTest::addRow("the query fails") << QString() << 3 << false;
    }

    void theDefaultHandlerIsSetOnlyWhenNoneIs() {
        QFETCH(QString, current);
        QFETCH(int, queryStatus);
        QFETCH(bool, madeDefault);
        QTemporaryDir bin;
        const QString log = bin.path() + u"/calls"_s;
        // Writes a shell script that appends its name and arguments to the log as one line, then
        // runs the given body.
        const auto script = [&](const QString &name, const QString &body) {
            QFile file(bin.path() + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((u"#!/bin/sh\necho \"" + name + u" $*\" >> '"_s + log + u"'\n"_s + body).toUtf8());
            // Closing flushes the script to disk before it is run; Linux also refuses to execute a
            // file that is still open for writing.
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        script(u"update-desktop-database"_s, u"exit 0\n"_s);
        // Just the "query" call prints a handler and ends with the row's status; any other call,
        // such as setting the default, succeeds silently.
        script(u"xdg-mime"_s, u"if [ \"$1\" = query ]; then printf '%s\\n' '"_s + current + u"'; exit "_s +
                                 QString::number(queryStatus) + u"; fi\nexit 0\n"_s);
        const QByteArray path = qgetenv("PATH");
        // The folder goes in front, so the scripts win over installed programs of the same name
        // while other commands are still found.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        const auto setup = QCoro::waitFor(UrlSchemeRegistration::registerHandler(u"/tmp/apps"_s));
        // Restored before the checks, because a failing one returns at once and would leave the
        // changed PATH to later tests.
        qputenv("PATH", path);
        QVERIFY(setup.databaseUpdated);
        QCOMPARE(setup.madeDefault, madeDefault);
        QFile calls(log);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QByteArray written = calls.readAll();
        // The log keeps the order of the calls: the database is updated first, then the current
        // default is asked for.
        QVERIFY(written.startsWith("update-desktop-database /tmp/apps\nxdg-mime query default x-scheme-handler/dazeviza-app\n"));
        // The reported result must match what was really run: the call that sets the default is in
        // the log exactly when madeDefault is expected.
        QCOMPARE(written.contains("xdg-mime default com.tessavornick.DazEviza.desktop x-scheme-handler/dazeviza-app"),
                 madeDefault);
    }
};

DZ_TEST_MAIN(UrlSchemeRegistrationTest)
#include "tst_url_scheme_registration.moc"
