// The clipboard keeper's framed input, decoded strictly (only what the encoder makes is taken),
// the keeper refusing bad input before it touches the display, and the offer a copy is written
// back with: the owner's own targets, types, formats and bytes.
#include "Platform/Linux/X11Selection.h"
#include "support/TestMain.h"

#include <QtEndian>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using dz::x11selection::KeeperInput;
using dz::x11selection::Offer;
using dz::x11selection::Target;

namespace {

QByteArray number(quint64 value) {
    QByteArray out(8, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray field(const QByteArray &bytes) { return number(quint64(bytes.size())) + bytes; }

QByteArray target(const QByteArray &name, const QByteArray &type, quint64 format, const QByteArray &data) {
    return field(name) + field(type) + number(format) + field(data);
}

const QByteArray magic = "DZKEEP1\n";

Offer imageAndText() {
    return {{"image/png", "image/png", 8, QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)},
            {"UTF8_STRING", "UTF8_STRING", 8, "caf\xc3\xa9"},
            {"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8, "copy\nfile:///tmp/a"},
            {"_NET_WM_ICON", "CARDINAL", 32, QByteArray(8, '\x01')},
            {"wide", "wide", 16, QByteArray(4, '\x02')}};
}

} // namespace

Q_DECLARE_METATYPE(Offer)

class KeeperInputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripKeepsEveryWireFact() {
        const Offer offer = imageAndText();
        const auto decoded = dz::x11selection::decodeKeeperInput(dz::x11selection::encodeKeeperInput(offer, {42, 7}));
        QVERIFY(decoded);
        QVERIFY(decoded->offer == offer);
        QCOMPARE(decoded->refused, (std::vector<std::int32_t>{42, 7}));
    }

    void hostileInputIsRefused_data() {
        QTest::addColumn<QByteArray>("input");
        const QByteArray one = target("UTF8_STRING", "UTF8_STRING", 8, "hi");
        const QByteArray none = number(0);
        QTest::addRow("nothing") << QByteArray();
        QTest::addRow("the magic alone") << magic;
        QTest::addRow("another magic") << QByteArray("DZKEEP2\n") + number(0) + none;
        QTest::addRow("a count without targets") << magic + number(1) + none;
        QTest::addRow("more targets than allowed") << magic + number(4097) + none;
        QTest::addRow("a count of 2^64-1") << magic + number(~quint64(0)) + none;
        QTest::addRow("a name longer than the input") << magic + number(1) + number(~quint64(0));
        QTest::addRow("a name over the name limit")
            << magic + number(1) + target(QByteArray(1025, 'a'), "STRING", 8, "x") + none;
        QTest::addRow("an empty name") << magic + number(1) + target("", "STRING", 8, "x") + none;
        QTest::addRow("an empty type") << magic + number(1) + target("STRING", "", 8, "x") + none;
        QTest::addRow("format 0") << magic + number(1) + target("STRING", "STRING", 0, "") + none;
        QTest::addRow("format 7") << magic + number(1) + target("STRING", "STRING", 7, "x") + none;
        QTest::addRow("format 64") << magic + number(1) + target("STRING", "STRING", 64, QByteArray(8, 'x')) + none;
        QTest::addRow("format 8 in the high bits")
            << magic + number(1) + target("STRING", "STRING", (quint64(1) << 32) | 8, "x") + none;
        QTest::addRow("16-bit data of an odd length") << magic + number(1) + target("W", "W", 16, "abc") + none;
        QTest::addRow("32-bit data of six bytes") << magic + number(1) + target("W", "W", 32, "abcdef") + none;
        QTest::addRow("data cut short") << magic + number(1) + one.chopped(1) + none;
        QTest::addRow("no refused list") << magic + number(1) + one;
        QTest::addRow("a refused process 0") << magic + number(1) + one + number(1) + number(0);
        QTest::addRow("a refused process past int32") << magic + number(1) + one + number(1) + number(0x80000000u);
        QTest::addRow("a refused process of -1 as 32 bits")
            << magic + number(1) + one + number(1) + number(0xffffffffu);
        QTest::addRow("a refused list longer than its entries") << magic + number(1) + one + number(2) + number(5);
        QTest::addRow("a byte after the end") << magic + number(1) + one + none + QByteArray(1, '\0');
    }
    void hostileInputIsRefused() {
        QFETCH(QByteArray, input);
        QVERIFY(!dz::x11selection::decodeKeeperInput(input));
    }

    // Bad input ends the keeper with status 1 before any display is opened, and it never says
    // "owned" (the application would believe its copy kept).
    void keeperRefusesBadInputWithoutClaimingOwnership_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addRow("garbage") << QByteArray("not a keeper input");
        QTest::addRow("truncated") << dz::x11selection::encodeKeeperInput(imageAndText(), {}).chopped(3);
        QTest::addRow("empty") << QByteArray();
    }
    void keeperRefusesBadInputWithoutClaimingOwnership() {
        QFETCH(QByteArray, input);
        // No display either way: a keeper that got past the input would fail on the display,
        // not on the input, and say so no differently; the display is taken away to be sure
        // nothing on this machine's desktop is touched.
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        int in[2];
        int out[2];
        QCOMPARE(::pipe(in), 0);
        QCOMPARE(::pipe(out), 0);
        QCOMPARE(::write(in[1], input.constData(), std::size_t(input.size())), ssize_t(input.size()));
        ::close(in[1]);
        const int status = dz::runClipboardKeeper(in[0], out[1]);
        char buffer[16];
        const ssize_t said = ::read(out[0], buffer, sizeof buffer);
        ::close(out[0]);
        if (!display.isEmpty()) {
            qputenv("DISPLAY", display);
        }
        QCOMPARE(status, 1);
        QCOMPARE(said, ssize_t(0));
    }

    // A copy read from its owner and written back offers what the owner offered: the same
    // targets with the same types, formats and bytes, nothing the owner did not offer beyond
    // the marker the pasteboard adds, and no invented text aliases on an image.
    void copyWrittenBackOffersWhatItsOwnerOffered_data() {
        QTest::addColumn<Offer>("read");
        QTest::addRow("an image") << Offer{{"image/png", "image/png", 8, QByteArray("\x89PNG\0\1", 6)}};
        QTest::addRow("a GTK text") << Offer{{"UTF8_STRING", "UTF8_STRING", 8, "na\xc3\xafve"},
                                             {"TEXT", "UTF8_STRING", 8, "na\xc3\xafve"},
                                             {"STRING", "STRING", 8, "na\xefve"},
                                             {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, "na\xc3\xafve"}};
        // A command-line tool's copy: UTF8_STRING and nothing else.
        QTest::addRow("a text with no alias") << Offer{{"UTF8_STRING", "UTF8_STRING", 8, "hello"}};
        QTest::addRow("a file manager's copy")
            << Offer{{"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8, "copy\nfile:///tmp/a%20b"},
                     {"text/uri-list", "text/uri-list", 8, "file:///tmp/a%20b\r\n"}};
        QTest::addRow("a 32-bit target whose type differs from its name")
            << Offer{{"_NET_WM_ICON", "CARDINAL", 32, QByteArray(8, '\x7f')}};
        QTest::addRow("a text target served as another type")
            << Offer{{"text/html", "UTF8_STRING", 8, "<b>x</b>"}, {"UTF8_STRING", "UTF8_STRING", 8, "x"}};
    }
    void copyWrittenBackOffersWhatItsOwnerOffered() {
        QFETCH(Offer, read);
        dz::PasteboardItem item = dz::x11selection::itemFor(read);
        const Offer written = dz::x11selection::offerFor(item, read);
        for (const Target &offered : read) {
            const auto found = std::find(written.cbegin(), written.cend(), offered);
            QVERIFY2(found != written.cend(), offered.name.constData());
        }
        for (const Target &extra : written) {
            const bool owners = std::find(read.cbegin(), read.cend(), extra) != read.cend();
            QVERIFY2(owners, extra.name.constData());
        }
    }
};

DZ_TEST_MAIN(KeeperInputTest)
#include "tst_keeper_input.moc"
