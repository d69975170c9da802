// The account's wire types through the strict codec: what reads and what fails (with its key
// path), what is written back, the providers derived from the sign-in options, the provider
// names and hosts, and the access states with their texts.
#include "DazEvizaBilling/AccountWireTypes.h"
#include "DazEvizaBilling/SubscriptionAccessState.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {
// Two spellings of one id: the tests feed the lower-case one in and expect the upper-case one in
// written text. Changing one means changing the other.
const QByteArray lowerID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const QString upperID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
} // namespace

class AccountWireTypesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each decoder over one text: whether it reads, and the key path of the failure.
    void decoders_data() {
        // Selects the branch in decoders(). A name not listed there falls through to the deletion
        // decoder, so a new decoder needs its own branch.
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QByteArray>("json");
        // Either an exact key path, or one of two markers in parentheses, "(syntax)" and
        // "(wrongType)", for failures that concern the text as a whole and not a member.
        QTest::addColumn<QString>("failurePath"); // empty: reads

        // A complete account object that several rows embed. It holds just the two required
        // members, id and appleLinked.
        const QByteArray account = "{\"id\":\"" + lowerID + "\",\"appleLinked\":false}";
        QTest::addRow("an account answer with only the required members")
            << u"response"_s << QByteArray("{\"account\":" + account + "}") << QString();
        QTest::addRow("unknown members at both levels are ignored")
            << u"response"_s << QByteArray("{\"x\":1,\"account\":{\"id\":\"" + lowerID + "\",\"appleLinked\":true,\"y\":[]}}")
            << QString();
        // An explicit null counts as a missing optional member, not as a value of the wrong type.
        // Compare the row with the token 7, which fails.
        QTest::addRow("null optionals read as absent")
            << "response"
            << QByteArray("{\"account\":{\"id\":\"" + lowerID + "\",\"appleLinked\":true,\"email\":null,\"googleLinked\":null},\"token\":null}")
            << QString();
        // Nested keys are joined with a dot, from the outermost object inwards.
        QTest::addRow("an account without appleLinked")
            << u"response"_s << QByteArray("{\"account\":{\"id\":\"" + lowerID + "\"}}") << QStringLiteral("account.appleLinked");
        QTest::addRow("an id that is no UUID")
            << u"response"_s << QByteArray("{\"account\":{\"id\":\"0f8fad5b\",\"appleLinked\":true}}")
            << QStringLiteral("account.id");
        // An optional member may be absent or null, but when it holds a value the type must match.
        QTest::addRow("a token that is a number")
            << u"response"_s << QByteArray("{\"account\":" + account + ",\"token\":7}") << QStringLiteral("token");
        QTest::addRow("a start answer") << u"start"_s << QByteArray("{\"url\":\"https://appleid.apple.com/auth?a=1\",\"state\":\"s\"}")
                                        << QString();
        QTest::addRow("a start answer without state")
            << u"start"_s << QByteArray("{\"url\":\"https://appleid.apple.com/auth\"}") << QStringLiteral("state");
        // The member is a string, as it should be, yet the decoder also demands that it form a
        // URL, and reports the failure under the member's own key.
        QTest::addRow("a start url that is not a URL")
            << u"start"_s << QByteArray("{\"url\":\"not a url\",\"state\":\"s\"}") << QStringLiteral("url");
        QTest::addRow("an error envelope") << u"envelope"_s << QByteArray("{\"error\":{\"message\":\"Down.\",\"code\":\"x\"}}")
                                           << QString();
        QTest::addRow("an envelope whose inner object lacks message")
            << u"envelope"_s << QByteArray("{\"error\":{\"code\":\"x\"}}") << QStringLiteral("error.message");
        QTest::addRow("an HTML page is no envelope") << u"envelope"_s << QByteArray("<html>503</html>") << u"(syntax)"_s;
        // Both known members are optional, so an object holding only an unknown one still reads.
        QTest::addRow("options with neither member") << u"options"_s << QByteArray("{\"plans\":[]}") << QString();
        // Array positions count from zero: "google" is [0] and the 7 is [1]. One bad element fails
        // the whole decode and is not just skipped.
        QTest::addRow("a number among the providers")
            << u"options"_s << QByteArray("{\"webSignInProviders\":[\"google\",7]}") << QStringLiteral("webSignInProviders[1]");
        QTest::addRow("a snapshot") << u"snapshot"_s << QByteArray("{\"account\":" + account + ",\"more\":1}") << QString();
        // The failure lies at the root, where there is no key to name, so the path is empty and
        // the kind is checked instead.
        QTest::addRow("a snapshot that is no object") << u"snapshot"_s << QByteArray("[1]") << u"(wrongType)"_s;
        QTest::addRow("a revocation answer of Booleans") << u"revocation"_s << QByteArray("{\"revoked\":true,\"all\":false}")
                                                         << QString();
        // Here the path is a literal "*" and does not name the member "revoked".
        QTest::addRow("a revocation answer with a text")
            << u"revocation"_s << QByteArray("{\"revoked\":\"yes\"}") << QStringLiteral("*");
        // The decoder checks that the member is there and is a Boolean. A false reads without
        // error, so what it means is left to the caller.
        QTest::addRow("a deletion answer of false") << u"deletion"_s << QByteArray("{\"success\":false}") << QString();
        QTest::addRow("a deletion answer without success") << u"deletion"_s << QByteArray("{}") << QStringLiteral("success");
    }
    void decoders() {
        QFETCH(QString, decoder);
        QFETCH(QByteArray, json);
        QFETCH(QString, failurePath);
        std::optional<DecodeError> error;
        // A generic lambda, because each decoder returns its own result type. It keeps only the
        // error, and error stays empty when the decode succeeds.
        const auto keep = [&](const auto &decoded) {
            if (!decoded) {
                error = decoded.error();
            }
        };
        if (decoder == u"response") {
            keep(SubscriberResponse::decode(json));
        } else if (decoder == u"start") {
            keep(WebSignInStart::decode(json));
        } else if (decoder == u"envelope") {
            keep(AccountErrorEnvelope::decode(json));
        } else if (decoder == u"options") {
            keep(SignInOptions::decode(json));
        } else if (decoder == u"snapshot") {
            keep(AccountSnapshot::decode(json));
        } else if (decoder == u"revocation") {
            keep(RevocationAnswer::decode(json));
        } else {
            keep(DeletionAnswer::decode(json));
        }
        if (failurePath.isEmpty()) {
            // The conditional guards the dereference: QVERIFY2 may evaluate its message even when
            // the check passes, and error is empty then.
            QVERIFY2(!error, qPrintable(error ? error->message() : QString()));
        } else if (failurePath == u"(syntax)") {
            QVERIFY(error && error->kind == DecodeError::Kind::syntax);
        } else if (failurePath == u"(wrongType)") {
            QVERIFY(error && error->kind == DecodeError::Kind::wrongType && error->path.isEmpty());
        } else {
            // Stops the test function when the decode unexpectedly succeeded, so the next line
            // does not read the path of an empty optional.
            QVERIFY(error);
            QCOMPARE(error->path, failurePath);
        }
    }

    void anAccountWritesWhatItHoldsAndNothingElse() {
        const auto minimal = SubscriberResponse::decode(QByteArray("{\"account\":{\"id\":\"" + lowerID + "\",\"appleLinked\":false}}"));
        QVERIFY(minimal);
        QCOMPARE(minimal->account.email, std::nullopt);
        QCOMPARE(minimal->account.googleLinked, std::nullopt);
        QCOMPARE(minimal->account.provider(), std::nullopt);
        // Compares the exact text, which fixes the key order, the absence of spaces and the
        // upper-case id. The two absent optionals are left out, not written as null.
        QCOMPARE(AccountSnapshot::text(minimal->account),
                 QStringLiteral("{\"account\":{\"id\":\"%1\",\"appleLinked\":false}}").arg(upperID));

        SubscriberAccount full = minimal->account;
        full.email = QStringLiteral("a@example.com");
        full.googleLinked = true;
        // The optionals take fixed places: email comes between id and appleLinked, googleLinked
        // comes last. A reordering by the writer would fail here even though the JSON means the
        // same.
        QCOMPARE(AccountSnapshot::text(full),
                 QStringLiteral("{\"account\":{\"id\":\"%1\",\"email\":\"a@example.com\",\"appleLinked\":false,"
                                "\"googleLinked\":true}}")
                     .arg(upperID));
        // Round trip: the upper-case id in the written text must read back as the same id that
        // first came in lower case.
        const auto reread = AccountSnapshot::decode(AccountSnapshot::text(full).toUtf8());
        QVERIFY(reread);
        QCOMPARE(reread->account, full);
        // An absent optional equals only an absent one.
        SubscriberAccount without = full;
        // Goes from true to absent, leaving the other members alone, so the inequality below can
        // only come from this one.
        without.googleLinked.reset();
        QVERIFY(!(without == full));
    }

    void theProviderOfAnAccount_data() {
        QTest::addColumn<bool>("apple");
        // Three states matter here: true, false and absent. The last two rows show that false and
        // absent both lead to no provider.
        QTest::addColumn<std::optional<bool>>("google");
        QTest::addColumn<QString>("provider");
        // With both linked the order of preference shows: Apple is reported and Google is not.
        QTest::addRow("both linked: Apple") << true << std::optional<bool>(true) << QStringLiteral("apple");
        QTest::addRow("Google alone") << false << std::optional<bool>(true) << QStringLiteral("google");
        QTest::addRow("neither") << false << std::optional<bool>(false) << QStringLiteral("none");
        QTest::addRow("Google absent") << false << std::optional<bool>() << QStringLiteral("none");
    }
    void theProviderOfAnAccount() {
        QFETCH(bool, apple);
        QFETCH(std::optional<bool>, google);
        QFETCH(QString, provider);
        // Filled by position: id, email, appleLinked, googleLinked. A random id will do, since the
        // expected provider depends on the two link members alone.
        const SubscriberAccount account{QUuid::createUuid(), std::nullopt, apple, google};
        const auto found = account.provider();
        // "none" stands for an empty result, so the rows can express it in a plain text column.
        QCOMPARE(found ? QString(rawValue(*found)) : QStringLiteral("none"), provider);
    }

    void theOfferedProviders_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("providers");
        // The flag counts only when there is no list, and then it offers Apple but not Google.
        QTest::addRow("available, no list: Apple alone") << QByteArray("{\"webSignInAvailable\":true}") << QStringList{u"apple"_s};
        QTest::addRow("the list wins over the flag")
            << QByteArray("{\"webSignInAvailable\":false,\"webSignInProviders\":[\"google\"]}") << QStringList{u"google"_s};
        // A list that is present but empty still overrides the flag. Treating empty like absent
        // would offer Apple here.
        QTest::addRow("an empty list with the flag: none")
            << QByteArray("{\"webSignInAvailable\":true,\"webSignInProviders\":[]}") << QStringList{};
        QTest::addRow("duplicates collapse")
            << QByteArray("{\"webSignInProviders\":[\"google\",\"apple\",\"google\"]}") << QStringList{u"apple"_s, u"google"_s};
        // Names are matched exactly, with no case folding and no trimming: " apple" fails for its
        // leading space. Unknown names are dropped without failing the decode, unlike the number
        // among the providers in decoders_data().
        QTest::addRow("a capital letter and an unknown word name no provider")
            << QByteArray("{\"webSignInProviders\":[\"Google\",\"microsoft\",\" apple\"]}") << QStringList{};
        // Null acts as absent for both members, so there is neither a list nor a flag and nothing
        // is offered.
        QTest::addRow("both members null") << QByteArray("{\"webSignInAvailable\":null,\"webSignInProviders\":null}")
                                           << QStringList{};
    }
    void theOfferedProviders() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, providers);
        const auto options = SignInOptions::decode(json);
        QVERIFY(options);
        QStringList names;
        for (const AuthProvider provider : options->providers()) {
            names.append(QString(rawValue(provider)));
        }
        // Sorting makes the comparison independent of the order in which providers() yields them.
        // Expected lists in the rows must therefore be alphabetical, as in apple, google.
        names.sort();
        QCOMPARE(names, providers);
    }

    void providerNamesAndHosts() {
        QCOMPARE(fromRawValue<AuthProvider>(u"apple"), std::optional(AuthProvider::apple));
        // Raw names are case-sensitive; the capitalised form is for display only.
        QCOMPARE(fromRawValue<AuthProvider>(u"Apple"), std::nullopt);
        QCOMPARE(displayName(AuthProvider::google), QStringLiteral("Google"));
        QCOMPARE(allCases<AuthProvider>().front(), AuthProvider::apple);
        // The configured host wins, as a bare host; anything else falls back to the built-in one.
        QCOMPARE(AuthorizationHosts::host(AuthProvider::apple, QStringLiteral("Login.Example.test")),
                 QStringLiteral("login.example.test"));
        // Four ways not to be a bare host: a scheme, a space, a path and an empty value. Each is
        // rejected whole; the host inside the first one is not extracted.
        for (const QString &rejected : {QStringLiteral("https://login.example.test"), QStringLiteral("a b"),
                                        QStringLiteral("host/path"), QString()}) {
            QCOMPARE(AuthorizationHosts::host(AuthProvider::google, rejected), AuthorizationHosts::builtIn(AuthProvider::google));
        }
        // The variable is read on each call and not kept from an earlier one: the first call
        // returns the override, and after the variable is unset the same call returns the built-in
        // host.
        qputenv("DAZEVIZA_AUTH_HOST_GOOGLE", "127.0.0.1");
        QCOMPARE(authorizationHost(AuthProvider::google), QStringLiteral("127.0.0.1"));
        qunsetenv("DAZEVIZA_AUTH_HOST_GOOGLE");
        QCOMPARE(authorizationHost(AuthProvider::google), QStringLiteral("accounts.google.com"));
        QCOMPARE(authorizationHost(AuthProvider::apple), QStringLiteral("appleid.apple.com"));
    }

    void accessStates() {
        // The raw values use underscores and differ from the enumerator names, so a text like
        // "signInRequired" does not read back. Renaming an enumerator must leave its raw value
        // alone.
        QCOMPARE(QString(rawValue(SubscriptionAccessState::verificationFailed)), QStringLiteral("verification_failed"));
        QCOMPARE(fromRawValue<SubscriptionAccessState>(u"sign_in_required"),
                 std::optional(SubscriptionAccessState::signInRequired));
        QCOMPARE(fromRawValue<SubscriptionAccessState>(u"signInRequired"), std::nullopt);
        // Available is the state with nothing to tell the user, so it yields no text at all
        // instead of an empty one.
        QCOMPARE(accessStateMessage(SubscriptionAccessState::available), std::nullopt);
        // The comparison is exact down to typography: the ellipsis is one character, not three
        // dots, and the apostrophe in the text below is the curly one.
        QCOMPARE(accessStateMessage(SubscriptionAccessState::checking), QStringLiteral("Checking your Zeziz account…"));
        QCOMPARE(accessStateMessage(SubscriptionAccessState::verificationFailed),
                 QStringLiteral("Zeziz couldn’t verify your account. Click Zeziz to retry."));
    }
};

DZ_TEST_MAIN(AccountWireTypesTest)
#include "tst_wire_types.moc"
