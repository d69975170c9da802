// The scheme handler's desktop entry: its text (the program's own path quoted as one argument,
// then %u, and the dazeviza-app handler type), written only when missing or different, mode
// 0600 in a 0700 folder, and a link planted at its name replaced rather than written through.
#include "Platform/Linux/UrlSchemeRegistration.h"
#include "support/TestMain.h"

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
    return result ? (*result ? u"wrote"_s : u"kept"_s) : result.error();
}
} // namespace

class UrlSchemeRegistrationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entryText() {
        const auto text = UrlSchemeRegistration::entryText(u"/opt/Daz Eviza/dazeviza"_s);
        QVERIFY(text);
        QVERIFY2(text->contains("\nExec=\"/opt/Daz Eviza/dazeviza\" %u\n"), text->constData());
        QVERIFY(text->contains("\nMimeType=x-scheme-handler/dazeviza-app;\n"));
        QVERIFY(text->startsWith("[Desktop Entry]\n"));
        QCOMPARE(UrlSchemeRegistration::entryText(u"/bin/da\nze"_s), std::nullopt);
        QCOMPARE(UrlSchemeRegistration::entryText(QString()), std::nullopt);
    }

    void writtenOnlyWhenMissingOrDifferent() {
        QTemporaryDir root;
        const QString folder = root.path() + u"/share/applications"_s;
        const QString entry = folder + u'/' + UrlSchemeRegistration::desktopFileName;
        QCOMPARE(outcome(UrlSchemeRegistration::writeEntry(folder, u"/usr/bin/dazeviza"_s)), u"wrote"_s);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(entry).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(outcome(UrlSchemeRegistration::writeEntry(folder, u"/usr/bin/dazeviza"_s)), u"kept"_s);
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
        QVERIFY(QFile::link(target, entry));
        QCOMPARE(outcome(UrlSchemeRegistration::writeEntry(folder, u"/usr/bin/dazeviza"_s)), u"wrote"_s);
        QVERIFY(!QFileInfo(entry).isSymLink());
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep me"));
    }
};

DZ_TEST_MAIN(UrlSchemeRegistrationTest)
#include "tst_url_scheme_registration.moc"
