// Which launch arguments count as the application's URLs: only those that parse strictly as URLs
// of its own scheme, in order; a simulated instance hands on only those.
#include "Platform/ApplicationInstance.h"
#include "Platform/Simulated/SimulatedApplicationInstance.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Checks the filter between raw launch arguments and the URLs the application acts on, at three
// levels: a single argument, a list, and a simulated instance that emits signals. A single
// argument either gives a URL or nothing, and a list keeps the accepted ones in their order. The
// instance is watched through signal spies, which have to be attached before anything is
// delivered.
class ApplicationURLsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void applicationURL_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("counts");
        QTest::addRow("a sign-in callback") << u"dazeviza-app://sign-in?state=s&code=c"_s << true;
        QTest::addRow("settings") << u"dazeviza-app://settings"_s << true;
        QTest::addRow("an option") << u"--verbose"_s << false;
        QTest::addRow("a file") << u"/home/u/notes.txt"_s << false;
        QTest::addRow("a web page") << u"https://example.com/"_s << false;
        QTest::addRow("a file URL") << u"file:///etc/passwd"_s << false;
        // URL schemes are case-insensitive by the standard, and QUrl turns them into lower case.
        // The argument is refused all the same, so the comparison has to look at the text as it
        // was given.
        QTest::addRow("the scheme in capitals") << u"DAZEVIZA-APP://settings"_s << false;
        // A comparison of the first letters alone would accept this one; the scheme has to end
        // where the colon stands.
        QTest::addRow("a scheme that only starts alike") << u"dazeviza-appx://settings"_s << false;
        // The letters "zz" are not hexadecimal digits. A tolerant parser would repair the escape,
        // while strict parsing refuses the whole argument.
        QTest::addRow("a broken escape") << u"dazeviza-app://sign-in?state=%zz"_s << false;
        QTest::addRow("a space") << u"dazeviza-app://sign in"_s << false;
        QTest::addRow("empty") << QString() << false;
    }

    void applicationURL() {
        QFETCH(QString, argument);
        QFETCH(bool, counts);
        QCOMPARE(ApplicationInstance::applicationURL(argument).has_value(), counts);
    }

    void onlyApplicationURLsInOrder() {
        // Two of the four arguments are dropped without disturbing the order of the others.
        const auto urls = ApplicationInstance::applicationURLs(
            {u"--verbose"_s, u"dazeviza-app://settings"_s, u"x"_s, u"dazeviza-app://sign-in?state=1"_s});
        QCOMPARE(urls, (QList<QUrl>{QUrl(u"dazeviza-app://settings"_s), QUrl(u"dazeviza-app://sign-in?state=1"_s)}));
    }

    void theSimulatedInstanceHandsOnOnlyApplicationURLs() {
        SimulatedApplicationInstance instance;
        QSignalSpy opened(&instance, &ApplicationInstance::openRequested);
        QSignalSpy activated(&instance, &ApplicationInstance::activateRequested);
        instance.deliverOpen({u"https://example.com/"_s});
        // When nothing is left after filtering, no signal is sent at all, rather than one with an
        // empty list.
        QCOMPARE(opened.size(), 0);
        instance.deliverOpen({u"https://example.com/"_s, u"dazeviza-app://settings"_s});
        QCOMPARE(opened.size(), 1);
        // The first signal's first argument is the list, and it holds the one accepted URL out of
        // the two delivered.
        QCOMPARE(opened.first().first().value<QList<QUrl>>(), QList<QUrl>{QUrl(u"dazeviza-app://settings"_s)});
        instance.deliverActivate();
        QCOMPARE(activated.size(), 1);
    }
};

DZ_TEST_MAIN(ApplicationURLsTest)
#include "tst_application_urls.moc"
