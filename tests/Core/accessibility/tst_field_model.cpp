// The field model: handle relations, capability names, the diagnostic context's maps, the text
// around a range, and a session made from a snapshot.
#include "DazEvizaCore/Text/StringHelpers.h"
#include "Models/FieldSession.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace dz;

using OptionalText = std::optional<QString>;
using OptionalIdentity = std::optional<qint64>;
// These let optionals be used as data columns, so a row can tell an absent identifier or window
// from one that has a value.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalIdentity)

namespace {

// Window 77 and element 1000 are what the rows of handleMatches_data repeat or change. The
// identifier starts out absent, so a row has to set one on purpose.
FieldHandle baseHandle() {
    return FieldHandle{501, 77, 1000, u"AXTextArea"_s, u""_s, std::nullopt};
}

// The id spells out the range, 90 and 10 giving "90+10", so that a test can name the corrections
// that remain.
Correction correctionAt(qint64 location, qint64 length) {
    Correction correction;
    correction.id = u"%1+%2"_s.arg(location).arg(length);
    correction.rangeUTF16 = {location, length};
    return correction;
}

} // namespace

// Works on plain values built in each test, with no service or simulated desktop behind them.
class FieldModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Two handles match if window and subrole agree and, beyond that, either the element is the
    // same or both have an identifier and these are equal.
    void handleMatches_data() {
        QTest::addColumn<qint64>("otherElement");
        QTest::addColumn<OptionalText>("identifier");
        QTest::addColumn<OptionalText>("otherIdentifier");
        QTest::addColumn<QString>("otherSubrole");
        QTest::addColumn<OptionalIdentity>("otherWindow");
        QTest::addColumn<bool>("matches");
        const OptionalText none;
        QTest::addRow("same element") << 1000LL << none << none << QString() << OptionalIdentity(77) << true;
        // Two absent optionals compare equal in C++, so the identifiers must be checked for
        // presence first; otherwise any two fields without one would match in the same window.
        QTest::addRow("other element, no identifiers") << 2000LL << none << none << QString() << OptionalIdentity(77) << false;
        QTest::addRow("other element, equal identifiers") << 2000LL << OptionalText(u"body"_s) << OptionalText(u"body"_s)
                                                          << QString() << OptionalIdentity(77) << true;
        QTest::addRow("other element, both identifiers empty") << 2000LL << OptionalText(u""_s) << OptionalText(u""_s)
                                                               << QString() << OptionalIdentity(77) << true;
        QTest::addRow("other element, one identifier absent") << 2000LL << OptionalText(u"body"_s) << none << QString()
                                                              << OptionalIdentity(77) << false;
        // The same element is not enough: a different subrole, or a window known on one side only
        // as in the next row, rules out the match.
        QTest::addRow("subrole differs") << 1000LL << none << none << u"AXSearchField"_s << OptionalIdentity(77) << false;
        QTest::addRow("one without window") << 1000LL << none << none << QString() << OptionalIdentity() << false;
    }
    void handleMatches() {
        QFETCH(qint64, otherElement);
        QFETCH(OptionalText, identifier);
        QFETCH(OptionalText, otherIdentifier);
        QFETCH(QString, otherSubrole);
        QFETCH(OptionalIdentity, otherWindow);
        QFETCH(bool, matches);
        FieldHandle a = baseHandle();
        a.identifier = identifier;
        // Copied from the first handle, so process and role stay equal and only the columns of the
        // row can decide the result.
        FieldHandle b = a;
        b.elementIdentity = otherElement;
        b.identifier = otherIdentifier;
        b.subrole = otherSubrole;
        b.windowIdentity = otherWindow;
        QCOMPARE(a.matches(b), matches);
        // Matching must not depend on which handle asks, so each row is checked in both
        // directions.
        QCOMPARE(b.matches(a), matches);
        // Equality is stricter than matching. A different element with an equal identifier matches
        // but is not equal, so matches cannot take the place of == for keys in a hash.
        QCOMPARE(a == b, a.elementIdentity == b.elementIdentity && a.identifier == b.identifier &&
                             a.subrole == b.subrole && a.windowIdentity == b.windowIdentity);
        // Equal handles must have equal hashes, or a lookup in a QHash or QSet would miss them.
        if (a == b) {
            QCOMPARE(qHash(a), qHash(b));
        }
    }

    void capabilityNames_data() {
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<QString>("name");
        QTest::addRow("empty") << 0LL << u"unavailable"_s;
        // Only known bits count, so a value with none of them reads the same as zero.
        QTest::addRow("only an unknown bit") << 16LL << u"unavailable"_s;
        // Names follow the bits from low to high: 5 is 1 for selectedRange plus 4 for fullValue.
        QTest::addRow("fullValue and selectedRange in bit order") << 5LL << u"selectedRange+fullValue"_s;
        QTest::addRow("all four") << 15LL << u"selectedRange+selectedText+fullValue+pasteFallback"_s;
        QTest::addRow("unknown bits ignored") << (16LL | 2LL) << u"selectedText"_s;
    }
    void capabilityNames() {
        QFETCH(qint64, raw);
        QFETCH(QString, name);
        QCOMPARE(MutationCapabilities{raw}.diagnosticName(), name);
    }

    void capabilityAndGeometryCoding() {
        const auto caps = MutationCapabilities::selectedRange() | MutationCapabilities::pasteFallback();
        // Stored as a bare number, here 1 + 8. Changing the value of a bit would change the
        // meaning of data already written.
        QCOMPARE(json::write(caps.toJson()).value(), QByteArray("9"));
        QCOMPARE(MutationCapabilities::fromJson(JsonValue(qint64(6))).value(), MutationCapabilities{6});
        // A number written as a string is refused, not converted.
        QVERIFY(!MutationCapabilities::fromJson(JsonValue(u"6"_s)));
        QCOMPARE(fromRawValue<GeometryCapability>(u"fieldOnly"), GeometryCapability::fieldOnly);
        QVERIFY(!fromRawValue<GeometryCapability>(u"FieldOnly"));
        QCOMPARE(rawValue(TextEngine::web), QLatin1StringView("web"));
        // The message takes part in the comparison, so two failures with different texts are
        // different phases.
        QVERIFY(AnalysisPhase::failed(u"a"_s) != AnalysisPhase::failed(u"b"_s));
        QVERIFY(AnalysisPhase::waiting() == AnalysisPhase::waiting());

        OverlaySuspension suspension = OverlaySuspension::ownApplicationFrontmost() | OverlaySuspension::scrolling();
        QCOMPARE(suspension.rawValue, 5);
        // Exclusive or switches a flag over. Scrolling is set here, so it is cleared and the other
        // flag remains.
        QCOMPARE((suspension ^ OverlaySuspension::scrolling()), OverlaySuspension::ownApplicationFrontmost());
        QVERIFY(!suspension.remove(OverlaySuspension::scrolling()).contains(OverlaySuspension::scrolling()));
    }

    void contextMetadata() {
        FieldDiagnosticContext onlyTitle;
        onlyTitle.pageTitle = u"Inbox"_s;
        // A page title alone is enough to report a web context, and it appears only as a hash.
        // Fields that are not set add no key.
        QCOMPARE(onlyTitle.metadata(), (QMap<QString, QString>{{u"webContextAvailable"_s, u"true"_s},
                                                               {u"pageTitleHash"_s, sha256(u"Inbox")}}));

        FieldDiagnosticContext page;
        page.pageURL = u"https://mail.example.com/u/0/#inbox"_s;
        page.windowTitle = u"Mail"_s;
        const auto metadata = page.metadata();
        QCOMPARE(metadata.value(u"pageURLHash"_s), sha256(*page.pageURL));
        // The host is hashed on its own besides the full address, so pages of one site share this
        // value while their pageURLHash differs.
        QCOMPARE(metadata.value(u"pageHostHash"_s), sha256(u"mail.example.com"));
        QCOMPARE(metadata.value(u"windowTitleHash"_s), sha256(u"Mail"));

        // Neither address has a host, so the host key is left out. The address itself is present,
        // even when empty, and is still hashed.
        for (const QString &url : {QString(), u"file:///tmp/a.txt"_s}) {
            FieldDiagnosticContext noHost;
            noHost.pageURL = url;
            QVERIFY(noHost.metadata().contains(u"pageURLHash"_s));
            QVERIFY(!noHost.metadata().contains(u"pageHostHash"_s));
        }
        QCOMPARE(FieldDiagnosticContext().metadata(), (QMap<QString, QString>{{u"webContextAvailable"_s, u"false"_s}}));
    }

    void contextContent() {
        // The three attribute maps are written even when empty, as "{}", whereas the ancestor path
        // appears only once it is set.
        QCOMPARE(FieldDiagnosticContext().fullContent(),
                 (QMap<QString, QString>{{u"focusedElementAccessibilityAttributes"_s, u"{}"_s},
                                         {u"webAreaAccessibilityAttributes"_s, u"{}"_s},
                                         {u"windowAccessibilityAttributes"_s, u"{}"_s}}));
        FieldDiagnosticContext context;
        context.ancestorPath = u"AXWindow > AXWebArea"_s;
        context.focusedElementAttributes = {{u"AXRole"_s, u"AXTextArea"_s}, {u"AXDOMIdentifier"_s, u"a/b"_s}};
        // The summary leaves the attribute maps out although one is filled here.
        QCOMPARE(context.summaryContent(),
                 (QMap<QString, QString>{{u"accessibilityAncestorPath"_s, u"AXWindow > AXWebArea"_s}}));
        // Keys come out sorted and the slash is escaped, so equal attributes give the same text
        // each time.
        QCOMPARE(context.fullContent().value(u"focusedElementAccessibilityAttributes"_s),
                 u"{\"AXDOMIdentifier\":\"a\\/b\",\"AXRole\":\"AXTextArea\"}"_s);
    }

    // Up to 500 units are taken before the range and up to 200 after it, both cut off at the ends
    // of the text.
    void surroundings_data() {
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("beforeFrom");
        QTest::addColumn<qint64>("beforeTo");
        QTest::addColumn<qint64>("selectedTo");
        QTest::addColumn<qint64>("afterTo");
        // A text of 700 units; each column is a UTF-16 offset into it.
        QTest::addRow("past the end") << 1000LL << 10LL << 200LL << 700LL << 700LL << 700LL;
        // Start -5 and end -2 are both moved to 0, so nothing is selected and the context after it
        // is 0 to 200.
        QTest::addRow("before the start") << -5LL << 3LL << 0LL << 0LL << 0LL << 200LL;
        // 600 - 500 gives 100 for the start of the context. After the range only 80 units are
        // left, from 620 to 700.
        QTest::addRow("in the middle") << 600LL << 20LL << 100LL << 600LL << 620LL << 700LL;
        QTest::addRow("near the start") << 10LL << 5LL << 0LL << 10LL << 15LL << 215LL;
        // Adding this length to the location would overflow, so the end has to be limited to 700
        // without forming that sum.
        QTest::addRow("overflowing length") << 10LL << std::numeric_limits<qint64>::max() << 0LL << 10LL << 700LL << 700LL;
    }
    void surroundings() {
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(qint64, beforeFrom);
        QFETCH(qint64, beforeTo);
        QFETCH(qint64, selectedTo);
        QFETCH(qint64, afterTo);
        QString text;
        for (int i = 0; i < 700; ++i) {
            // The letters change from unit to unit, so an offset that is wrong by one gives a
            // different text; a single repeated letter would hide it.
            text += QChar(u'a' + i % 26);
        }
        const auto map = FieldDiagnosticContext::surroundings({location, length}, text);
        QCOMPARE(map.value(u"contextBefore"_s), text.mid(beforeFrom, beforeTo - beforeFrom));
        QCOMPARE(map.value(u"selectedText"_s), text.mid(beforeTo, selectedTo - beforeTo));
        QCOMPARE(map.value(u"contextAfter"_s), text.mid(selectedTo, afterTo - selectedTo));
    }

    void sessionFromSnapshot() {
        FocusedFieldSnapshot snapshot;
        snapshot.processID = 501;
        snapshot.bundleIdentifier = u"com.example.editor"_s;
        snapshot.fieldHandle = baseHandle();
        snapshot.elementIdentity = 1000;
        snapshot.role = u"AXTextArea"_s;
        snapshot.text = u"- one\n- two\nplain"_s;
        // With no digest in the snapshot the session hashes the text itself. The second session
        // below has a digest and takes it over unchanged.
        snapshot.textDigest = QString();
        snapshot.selectedRange = {3, 0};
        snapshot.supportsRangeBounds = false;
        snapshot.versions.text = 7;
        snapshot.mutationCapabilities = MutationCapabilities::selectedText();
        // The segment starts at offset 2, right after the two units of the first list marker; the
        // session takes that offset as its base.
        TextSegment segment{u"one"_s, 2, u"- "_s, u"\n"_s};
        const WallTime now = ManualClock::defaultStart();

        FieldSession session(snapshot, segment, now);
        QCOMPARE(session.checkID, session.id);
        QCOMPARE(session.currentSnapshotHash, sha256(snapshot.text));
        QCOMPARE(session.geometryCapability, GeometryCapability::fieldOnly);
        QCOMPARE(session.fieldVersion, 7);
        QCOMPARE(session.analysis, AnalysisPhase::waiting());
        QCOMPARE(session.segmentBaseUTF16Offset, 2);
        QCOMPARE(session.lastActivityAt, now);
        QVERIFY(!session.checkedText);

        snapshot.textDigest = u"digest"_s;
        snapshot.supportsRangeBounds = true;
        FieldSession precise(snapshot, segment, now);
        QCOMPARE(precise.currentSnapshotHash, u"digest"_s);
        // The capability follows supportsRangeBounds alone: precise if the field can report bounds
        // for a range, otherwise fieldOnly.
        QCOMPARE(precise.geometryCapability, GeometryCapability::precise);
        QVERIFY(precise.id != session.id);

        QVERIFY(!session.hasCachedListMarkerRanges());
        // The ranges are worked out on first use and then kept. The two lines that begin with a
        // dash give a marker each, the first covering 0 to 2, and the plain line gives none.
        const auto &markers = session.listMarkerRanges();
        QCOMPARE(markers.size(), std::size_t(2));
        QCOMPARE(markers.front(), (UTF16Range{0, 2}));
        QVERIFY(session.hasCachedListMarkerRanges());
        // The same address shows that the second call returns the stored list and does not build a
        // new one.
        QCOMPARE(&session.listMarkerRanges(), &markers);
    }

    void replaceAnalyzedCorrections() {
        FocusedFieldSnapshot snapshot;
        snapshot.text = QString(300, u'x');
        // The segment covers 100 up to, but not including, 150; the ranges below lie on and around
        // these two limits.
        FieldSession session(snapshot, TextSegment{QString(50, u'x'), 100, {}, {}}, ManualClock::defaultStart());
        // 95+10 reaches into the segment and the empty range at 120 lies inside it, so both go.
        // 90+10 ends at 100, 100+0 is empty at the start and 150+5 begins at the end, so these
        // stay.
        session.retainedCorrections = {correctionAt(90, 10), correctionAt(95, 10), correctionAt(120, 0),
                                       correctionAt(100, 0), correctionAt(150, 5)};
        session.replaceAnalyzedCorrections({correctionAt(110, 3)});
        QStringList kept;
        for (const auto &correction : session.retainedCorrections) {
            kept.append(correction.id);
        }
        QCOMPARE(kept, (QStringList{u"90+10"_s, u"100+0"_s, u"150+5"_s}));
        // The new result goes to aiCorrections and is not mixed into the retained ones.
        QCOMPARE(session.aiCorrections.size(), 1);
        QCOMPARE(session.aiCorrections.first().id, u"110+3"_s);
    }
};

DZ_TEST_MAIN(FieldModelTest)
#include "tst_field_model.moc"
