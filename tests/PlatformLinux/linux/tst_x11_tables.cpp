// The pure rules of the Linux clipboard, keyboard layout and session events: which clipboard
// formats are contents and how an item is written, where a slow read stops, which key types a
// character on real layouts, which raw pointer events are wheel turns, and when the active
// window's process counts as activated.
#include "Platform/Linux/QtClipboardPasteboard.h"
#include "Platform/Linux/X11Session.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<std::uint16_t>)
Q_DECLARE_METATYPE(dz::x11::RawPointerEvent)
Q_DECLARE_METATYPE(QList<int>)

namespace {
const QString plain = QString(Pasteboard::plainTextType);
const QString transient = u"org.nspasteboard.TransientType"_s;
const QString concealed = u"org.nspasteboard.ConcealedType"_s;
const QString hint = u"x-kde-passwordManagerHint"_s;
} // namespace

class X11TablesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clipboardFormats_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<std::optional<QString>>("type");
        QTest::addRow("plain text") << u"text/plain"_s << std::optional(plain);
        QTest::addRow("other MIME type kept") << u"text/html"_s << std::optional(u"text/html"_s);
        QTest::addRow("marker kept") << transient << std::optional(transient);
        QTest::addRow("password hint kept") << hint << std::optional(hint);
        for (const QString &target : {u"TARGETS"_s, u"MULTIPLE"_s, u"TIMESTAMP"_s, u"SAVE_TARGETS"_s}) {
            QTest::addRow("%s is the protocol", qPrintable(target)) << target << std::optional<QString>();
        }
        QTest::addRow("empty") << QString() << std::optional<QString>();
    }
    void clipboardFormats() {
        QFETCH(QString, format);
        QFETCH(std::optional<QString>, type);
        QCOMPARE(clipboard::pasteboardType(format), type);
    }

    void writtenFormats() {
        using Formats = QList<std::pair<QString, QByteArray>>;
        auto sorted = [](Formats formats) {
            std::sort(formats.begin(), formats.end());
            return formats;
        };
        // A concealed item also carries the marker the desktop's clipboard managers know.
        QCOMPARE(sorted(clipboard::formatsFor({{plain, "their"}, {transient, {}}, {concealed, {}}})),
                 sorted({{u"text/plain"_s, "their"}, {transient, {}}, {concealed, {}}, {hint, "secret"}}));
        QCOMPARE(sorted(clipboard::formatsFor({{plain, "mine"}, {u"text/html"_s, "<b>mine</b>"}, {transient, {}}})),
                 sorted({{u"text/plain"_s, "mine"}, {u"text/html"_s, "<b>mine</b>"}, {transient, {}}}));
        // A hint the item already had is kept as it was.
        QCOMPARE(sorted(clipboard::formatsFor({{concealed, {}}, {hint, "other"}})),
                 sorted({{concealed, {}}, {hint, "other"}}));
    }

    void slowTypeEndsTheRead_data() {
        QTest::addColumn<QList<int>>("millisecondsPerType");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("typesAsked");
        QTest::addColumn<int>("typesKept");
        QTest::addRow("fast types read whole") << QList<int>{0, 5, 999} << true << 3 << 3;
        QTest::addRow("a type of 1 s ends the read") << QList<int>{5, 1000, 0} << false << 2 << 1;
        QTest::addRow("the first type slow") << QList<int>{4000, 0, 0} << false << 1 << 0;
        QTest::addRow("slow last type") << QList<int>{0, 0, 1500} << false << 3 << 2;
    }
    void slowTypeEndsTheRead() {
        QFETCH(QList<int>, millisecondsPerType);
        QFETCH(bool, whole);
        QFETCH(int, typesAsked);
        QFETCH(int, typesKept);
        ManualClock clock;
        const QStringList formats{u"text/plain"_s, u"TARGETS"_s, u"text/html"_s, u"image/png"_s};
        int asked = 0;
        const auto read = clipboard::readItem(
            formats,
            [&](const QString &format) {
                // The protocol's target is never asked for, so it takes no time from the table.
                clock.advance(std::chrono::milliseconds(millisecondsPerType.value(asked++)));
                return format.toUtf8();
            },
            clock);
        QCOMPARE(read.whole, whole);
        QCOMPARE(asked, typesAsked);
        QCOMPARE(read.item.size(), typesKept);
        if (typesKept > 0) {
            QCOMPARE(read.item.value(plain), QByteArray("text/plain"));
        }
    }

    void keyThatTypesACharacter_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("character");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<std::optional<std::uint16_t>>("key");
        using Key = std::optional<std::uint16_t>;
        QTest::addRow("us v") << u"us"_s << u"v"_s << false << Key(9);
        QTest::addRow("us V with Shift") << u"us"_s << u"V"_s << true << Key(9);
        QTest::addRow("us V needs Shift") << u"us"_s << u"V"_s << false << Key();
        QTest::addRow("us v not with Shift") << u"us"_s << u"v"_s << true << Key();
        QTest::addRow("us 1") << u"us"_s << u"1"_s << false << Key(0x12);
        QTest::addRow("us !") << u"us"_s << u"!"_s << true << Key(0x12);
        QTest::addRow("German z on the Y key") << u"de"_s << u"z"_s << false << Key(0x10);
        QTest::addRow("French a on the Q key") << u"fr"_s << u"a"_s << false << Key(0x0C);
        QTest::addRow("French v stays") << u"fr"_s << u"v"_s << false << Key(9);
        QTest::addRow("Russian has no v") << u"ru"_s << u"v"_s << false << Key();
        QTest::addRow("Russian \u043C on the V key") << u"ru"_s << u"\u043C"_s << false << Key(9);
        QTest::addRow("no key for a control character") << u"us"_s << u"\u0007"_s << false << Key();
    }
    void keyThatTypesACharacter() {
        QFETCH(QString, layout);
        QFETCH(QString, character);
        QFETCH(bool, shift);
        QFETCH(std::optional<std::uint16_t>, key);
        QCOMPARE(xkb::keyCodeInNamedLayout(layout, char32_t(character.at(0).unicode()), shift), key);
    }

    void virtualKeyCodes() {
        QCOMPARE(xkb::virtualKeyCode(47), std::optional<std::uint16_t>(9)); // KEY_V
        QCOMPARE(xkb::virtualKeyCode(14), std::optional<std::uint16_t>(51)); // KEY_BACKSPACE: Delete
        QCOMPARE(xkb::virtualKeyCode(240), std::optional<std::uint16_t>());  // no original key
    }

    void wheelEvents_data() {
        QTest::addColumn<x11::RawPointerEvent>("event");
        QTest::addColumn<bool>("wheel");
        constexpr std::uint16_t press = 15;
        constexpr std::uint16_t motion = 17;
        constexpr std::uint32_t emulated = 1u << 16;
        // Device 7 scrolls on valuators 2 and 3 (bits 0x4, 0x8) and on valuator 40 (word 1, bit 8).
        QTest::addRow("button 4") << x11::RawPointerEvent{press, 4, 7, 0, {}} << true;
        QTest::addRow("button 7") << x11::RawPointerEvent{press, 7, 7, 0, {}} << true;
        QTest::addRow("button 1") << x11::RawPointerEvent{press, 1, 7, 0, {0x3}} << false;
        QTest::addRow("button 8") << x11::RawPointerEvent{press, 8, 7, 0, {}} << false;
        QTest::addRow("button 5 made from smooth scrolling") << x11::RawPointerEvent{press, 5, 7, emulated, {}} << false;
        QTest::addRow("smooth vertical") << x11::RawPointerEvent{motion, 0, 7, 0, {0x8}} << true;
        QTest::addRow("smooth, high valuator") << x11::RawPointerEvent{motion, 0, 7, 0, {0, 0x100}} << true;
        QTest::addRow("pointer motion") << x11::RawPointerEvent{motion, 0, 7, 0, {0x3}} << false;
        QTest::addRow("scroll axis of another device") << x11::RawPointerEvent{motion, 0, 9, 0, {0x8}} << false;
        QTest::addRow("smooth made from a button") << x11::RawPointerEvent{motion, 0, 7, emulated, {0x8}} << false;
        QTest::addRow("no valuators") << x11::RawPointerEvent{motion, 0, 7, 0, {}} << false;
        QTest::addRow("another raw event") << x11::RawPointerEvent{16, 4, 7, 0, {}} << false;
    }
    void wheelEvents() {
        QFETCH(x11::RawPointerEvent, event);
        QFETCH(bool, wheel);
        const QHash<std::uint16_t, QSet<std::uint16_t>> scroll{{7, {2, 3, 40}}};
        QCOMPARE(x11::isScrollWheelEvent(event, scroll.value(event.sourceID)), wheel);
    }

    void activationIsAChangeOfProcess() {
        x11::ActiveProcess active;
        QVERIFY(active.update(100));                // the first application
        QVERIFY(!active.update(100));               // another window of it
        QVERIFY(active.update(200));                // another application
        QVERIFY(!active.update(std::nullopt));      // no window: nobody
        QVERIFY(!active.update(200));               // focus moved within the same application
        QVERIFY(active.update(100));                // the first one again
    }
};

DZ_TEST_MAIN(X11TablesTest)
#include "tst_x11_tables.moc"
