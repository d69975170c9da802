// The pure checks of a browser sign-in: the callback URL's tests in their order (the first
// failing one decides, "error" with the right state is a cancelled login), the strict decoding
// of its query, the authorization URL's host rule, the proof key's form, and the native Apple
// sign-in texts.
#include "DazEvizaBilling/PKCE.h"
#include "DazEvizaBilling/WebSignInCallback.h"
#include "support/TestMain.h"

#include <QCryptographicHash>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

// Feeds hand-written URLs and values to the sign-in helpers and compares what comes back, with no
// network, browser or store involved. Callback rows are assembled by two small builders around one
// shared state and one well-formed code, parsed by QUrl in strict mode, and reduced by outcomeOf
// to one of three outcomes that a table can hold. The proof-key tests check the random maker
// against a form and a recomputed digest, then against a published pair. The slots share only
// constants, so they can run alone or in any order.
const QString state = u"st4te-from-the-service"_s;
// Exactly 43 characters: 26 small letters, 10 capitals, 4 digits, then underscore, hyphen and x.
// Both punctuation marks of the base64url alphabet are in it, so a good row also proves that they
// are accepted.
const QString code43 = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x"_s;

// What a callback can come to. The data table carries it as an int, hence the casts on both sides
// of the comparison.
enum class Outcome { code, cancelled, invalid };

// Folds the nested error into an Outcome. The error is either a browser error or an AccountError,
// which is itself a variant, so it is unwrapped twice. Only the invalidResponse kind counts as
// invalid: another kind stops the run through qFatal, so a row cannot pass with the wrong error.
Outcome outcomeOf(const tl::expected<QString, WebSignInError> &result) {
    if (result) {
        return Outcome::code;
    }
    if (const auto *browser = std::get_if<WebAuthenticationSessionError>(&result.error())) {
        return browser->code == WebAuthenticationSessionError::canceledLogin ? Outcome::cancelled : Outcome::invalid;
    }
    const auto &account = std::get<AccountError>(result.error());
    const auto *api = std::get_if<SubscriptionAPIError>(&account);
    if (!api || api->kind != SubscriptionAPIError::Kind::invalidResponse) {
        qFatal("an unexpected error kind");
    }
    return Outcome::invalid;
}

// Joins the query as it stands, without escaping it, so that rows can spell out broken or unusual
// escapes themselves.
QString callback(const QString &query) { return u"dazeviza-app://sign-in?"_s + query; }
QString withCode(const QString &value) { return callback(u"state="_s + state + u"&code="_s + value); }

} // namespace

class WebSignInCallbackTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows are grouped under the number of the test they aim at. Keep a new row's other parts
    // good, otherwise an earlier test decides it and the row shows nothing about its own.
    void authorizationCode_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("outcome");
        const int ok = int(Outcome::code);
        const int cancelled = int(Outcome::cancelled);
        const int invalid = int(Outcome::invalid);

        QTest::addRow("a good callback") << withCode(code43) << ok;
        QTest::addRow("code before state, other items ignored")
            << callback(u"x=1&code="_s + code43 + u"&state="_s + state) << ok;
        // 1 scheme
        QTest::addRow("another scheme") << u"https://sign-in?state="_s + state + u"&code="_s + code43 << invalid;
        // A reference that starts with two slashes still has the host sign-in, so only the missing
        // scheme is wrong here.
        QTest::addRow("no scheme at all") << u"//sign-in?state="_s + state + u"&code="_s + code43 << invalid;
        // 2 host
        QTest::addRow("host settings") << u"dazeviza-app://settings?state="_s + state + u"&code="_s + code43 << invalid;
        // Without the two slashes, sign-in is parsed as the path and the host stays empty.
        QTest::addRow("no host") << u"dazeviza-app:sign-in?state="_s + state + u"&code="_s + code43 << invalid;
        QTest::addRow("a subdomain of the host")
            << u"dazeviza-app://x.sign-in?state="_s + state + u"&code="_s + code43 << invalid;
        // 3 query
        QTest::addRow("no query") << u"dazeviza-app://sign-in"_s << invalid;
        QTest::addRow("an empty query") << u"dazeviza-app://sign-in?"_s << invalid;
        QTest::addRow("a broken escape in a value") << callback(u"state="_s + state + u"&code=%zz"_s) << invalid;
        // The escape itself is well formed, but the byte FF never occurs in UTF-8. Decoding has to
        // fail instead of putting a replacement character in its place.
        QTest::addRow("escaped bytes that are no UTF-8") << callback(u"state=%FF&code="_s + code43) << invalid;
        // 4 exactly one state
        QTest::addRow("no state") << callback(u"code="_s + code43) << invalid;
        // Either state alone would match. The count decides, not the values.
        QTest::addRow("two equal states")
            << callback(u"state="_s + state + u"&state="_s + state + u"&code="_s + code43) << invalid;
        QTest::addRow("State in another case is no state") << callback(u"State="_s + state + u"&code="_s + code43)
                                                           << invalid;
        // 5 the value equals
        QTest::addRow("a state without value") << callback(u"state&code="_s + code43) << invalid;
        QTest::addRow("a wrong state") << callback(u"state=other&code="_s + code43) << invalid;
        QTest::addRow("a state one character short") << callback(u"state="_s + state.chopped(1) + u"&code="_s + code43)
                                                     << invalid;
        QTest::addRow("the state escaped is the same state")
            << callback(u"state=st4te%2Dfrom-the-service&code="_s + code43) << ok;
        // 6 error
        QTest::addRow("error with the right state") << callback(u"state="_s + state + u"&error=access_denied"_s)
                                                    << cancelled;
        // The presence of the name is enough, and it is looked at before the code: the good code
        // beside it must not be returned.
        QTest::addRow("error without value, right state, and a code")
            << callback(u"error&state="_s + state + u"&code="_s + code43) << cancelled;
        // The state is settled before error is looked at, so a callback that does not carry the
        // right state cannot pass for a cancelled login.
        QTest::addRow("error with a wrong state") << callback(u"state=x&error=access_denied"_s) << invalid;
        QTest::addRow("error without state") << callback(u"error=access_denied"_s) << invalid;
        // 7 exactly one code
        QTest::addRow("no code") << callback(u"state="_s + state) << invalid;
        QTest::addRow("two codes") << callback(u"state="_s + state + u"&code="_s + code43 + u"&code="_s + code43)
                                   << invalid;
        // 8 a value
        QTest::addRow("a code without value") << callback(u"state="_s + state + u"&code"_s) << invalid;
        // Gives "code=", an empty value, where the row above has the name with no value at all.
        QTest::addRow("an empty code") << withCode(QString()) << invalid;
        // 9 the form
        QTest::addRow("42 characters") << withCode(code43.chopped(1)) << invalid;
        QTest::addRow("44 characters") << withCode(code43 + u"a"_s) << invalid;
        // From here on the last character is swapped, not added: 42 kept plus 1 makes 43 again, so
        // the length is right and only the alphabet can refuse the code.
        QTest::addRow("a plus") << withCode(code43.chopped(1) + u"+"_s) << invalid;
        // Counted after decoding, %2F is the single character "/", which belongs to plain base64
        // and not to its URL form.
        QTest::addRow("an escaped slash") << withCode(code43.chopped(1) + u"%2F"_s) << invalid;
        QTest::addRow("an escaped equals sign") << withCode(code43.chopped(1) + u"%3D"_s) << invalid;
        QTest::addRow("a dot") << withCode(code43.chopped(1) + u"."_s) << invalid;
        // The two escaped bytes decode to one letter, again 43 characters in all. A check that
        // takes any Unicode letter would let it through.
        QTest::addRow("a non-ASCII letter") << withCode(code43.chopped(1) + u"%C3%A9"_s) << invalid;
    }

    void authorizationCode() {
        QFETCH(QString, url);
        QFETCH(int, outcome);
        // The dz:: is needed: inside the class the slot of the same name hides the function under
        // test.
        const auto result = dz::authorizationCode(QUrl(url, QUrl::StrictMode), state);
        QCOMPARE(int(outcomeOf(result)), outcome);
        if (result) {
            QCOMPARE(*result, code43);
        }
    }

    // Both sides are empty here, and constantTimeEquals calls two empty strings equal, as its own
    // test below shows. Comparing alone would therefore accept this callback, so an empty expected
    // state has to be refused separately.
    void anEmptyExpectedStateMatchesNothing() {
        QCOMPARE(int(outcomeOf(dz::authorizationCode(QUrl(callback(u"state=&code="_s + code43)), QString()))),
                 int(Outcome::invalid));
    }

    // A name without "=" has no value, while "b=" has an empty one, and the two must stay
    // distinct. A plus stays a plus and is not read as a space, as form decoding would do.
    void queryItemsKeepNamesWithoutValue() {
        const auto items = strictQueryItems(QUrl(u"dazeviza-app://sign-in?a&b=&c=1+2"_s, QUrl::StrictMode));
        QVERIFY(items);
        const QList<URLQueryItem> expected{{u"a"_s, std::nullopt}, {u"b"_s, QString(u""_s)}, {u"c"_s, u"1+2"_s}};
        QCOMPARE(*items, expected);
    }

    void constantTimeEquals() {
        QVERIFY(dz::constantTimeEquals(u"abc"_s, u"abc"_s));
        QVERIFY(!dz::constantTimeEquals(u"abc"_s, u"abd"_s));
        QVERIFY(!dz::constantTimeEquals(u"abc"_s, u"ab"_s));
        QVERIFY(dz::constantTimeEquals(QString(), QString()));
    }

    // The scheme must be https and the host must equal the given one as a whole; path and query
    // play no part. The subdomain row would pass a comparison of endings, the prefix row one of
    // beginnings.
    void authorizationHostRule_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("https on the exact host") << u"https://appleid.apple.com/auth/authorize?x=1"_s << true;
        QTest::addRow("http") << u"http://appleid.apple.com/auth/authorize"_s << false;
        QTest::addRow("a file URL") << u"file:///etc/passwd"_s << false;
        QTest::addRow("the application's own scheme") << u"dazeviza-app://appleid.apple.com/"_s << false;
        QTest::addRow("no host") << u"https:///auth/authorize"_s << false;
        QTest::addRow("a subdomain") << u"https://evil.appleid.apple.com/auth"_s << false;
        QTest::addRow("the host as a prefix") << u"https://appleid.apple.com.evil.example/auth"_s << false;
        // What stands before the @ is user information, so the host of this URL is evil.example.
        QTest::addRow("the host in the user part") << u"https://appleid.apple.com@evil.example/auth"_s << false;
        QTest::addRow("another provider's host") << u"https://accounts.google.com/o/oauth2"_s << false;
    }

    void authorizationHostRule() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedAuthorizationURL(QUrl(url, QUrl::StrictMode), u"appleid.apple.com"_s), allowed);
    }

    void pkceForm() {
        // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without
        // padding. A SHA-256 digest is also 32 bytes long, so verifier and challenge share this
        // form.
        const QRegularExpression form(u"^[A-Za-z0-9_-]{43}$"_s);
        // The bytes are random, so one round might not happen to produce a character from outside
        // the alphabet; repeating makes a wrong encoding show.
        for (int round = 0; round < 64; ++round) {
            const auto pkce = PKCE::make();
            QVERIFY(pkce);
            QVERIFY2(form.match(pkce->verifier).hasMatch(), qPrintable(pkce->verifier));
            QVERIFY2(form.match(pkce->challenge).hasMatch(), qPrintable(pkce->challenge));
            // The digest is taken over the verifier's 43 characters, not over the 32 bytes they
            // encode.
            const QByteArray digest = QCryptographicHash::hash(pkce->verifier.toLatin1(), QCryptographicHash::Sha256);
            QCOMPARE(QByteArray::fromBase64(pkce->challenge.toLatin1(), QByteArray::Base64UrlEncoding), digest);
        }
        QVERIFY(PKCE::make()->verifier != PKCE::make()->verifier);
    }

    // Fixed bytes make the result predictable: decoding the text and encoding it again must return
    // the same verifier, and the challenge is compared with a value computed elsewhere.
    void pkceKnownPair() {
        // The worked example of the proof-key standard (RFC 7636, appendix B).
        const auto pkce = PKCE::fromBytes(QByteArray::fromBase64("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                                                 QByteArray::Base64UrlEncoding));
        QCOMPARE(pkce.verifier, u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s);
        QCOMPARE(pkce.challenge, u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
    }

    void pkceRandomFailure() {
        // The random source is passed in and reports failure by returning false. No key may come
        // back then, only an error that reads like an invalid response.
        const auto pkce = PKCE::make([](std::span<unsigned char>) { return false; });
        QVERIFY(!pkce);
        QCOMPARE(errorDescription(pkce.error()), SubscriptionAPIError::invalidResponse().errorDescription());
    }

    // The code has its meaning only together with the authorization flag: 1000 without that flag
    // gets the general text, as the last row shows.
    void appleNativeTexts_data() {
        QTest::addColumn<bool>("authorization");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("underlying");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("unavailable");
        const QString failed = u"Apple sign-in failed. Try again."_s;
        const QString unavailable =
            u"Apple sign-in is unavailable on this device. Check that you are signed in to your Apple Account in "
            u"Settings, or use another sign-in option."_s;
        QTest::addRow("1005") << true << qint64(1005) << false
                              << u"Apple sign-in needs DazEviza open in the foreground. Try again."_s << false;
        // This row and the next show the same text, yet only 1000 without an underlying error
        // counts as unavailable. Text and flag must therefore be decided separately.
        QTest::addRow("1000 alone") << true << qint64(1000) << false << unavailable << true;
        QTest::addRow("1000 with an underlying error") << true << qint64(1000) << true << unavailable << false;
        QTest::addRow("1001") << true << qint64(1001) << false << failed << false;
        QTest::addRow("another error with code 1000") << false << qint64(1000) << false << failed << false;
    }

    void appleNativeTexts() {
        QFETCH(bool, authorization);
        QFETCH(qint64, code);
        QFETCH(bool, underlying);
        QFETCH(QString, text);
        QFETCH(bool, unavailable);
        const AppleAuthorizationFailure error{authorization, code, underlying};
        QCOMPARE(appleNativeFailureMessage(error), text);
        QCOMPARE(isAppleSignInUnavailable(error), unavailable);
    }
};

DZ_TEST_MAIN(WebSignInCallbackTest)
#include "tst_callback.moc"
