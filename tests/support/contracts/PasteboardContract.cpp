/*
 * Checks that a pasteboard gives back what was written and counts its writes, and that a keyboard
 * layout finds no key where there is none. The pasteboard tests share one sample and allow for a
 * backend that cannot write.
 */
#include "support/contracts/PasteboardContract.h"

#include <QTest>

namespace dz::test {

namespace {

// Both items carry the plain text type, so a backend that merges items by type fails. The last
// entry has no bytes and must still be kept.
const QList<PasteboardItem> sample{
    {{QString(Pasteboard::plainTextType), QByteArray("first")}, {QStringLiteral("public.html"), QByteArray("<b>first</b>")}},
    {{QString(Pasteboard::plainTextType), QByteArray("second")}, {QStringLiteral("org.nspasteboard.TransientType"), QByteArray()}},
};

} // namespace

PasteboardContract::PasteboardContract(Factory factory) : m_factory(std::move(factory)) {}

void PasteboardContract::writtenItemsReadBack() {
    const auto pasteboard = m_factory();
    if (pasteboard->clearAndWrite(sample)) {
        QCOMPARE(pasteboard->items(), sample);
    } else {
        // A refused write must not leave part of the sample behind.
        QVERIFY(pasteboard->items().isEmpty());
    }
}

void PasteboardContract::everyWriteMovesTheChangeCountOn() {
    const auto pasteboard = m_factory();
    const qint64 before = pasteboard->changeCount();
    if (!pasteboard->clearAndWrite(sample)) {
        QSKIP("this backend cannot write");
    }
    const qint64 afterFirst = pasteboard->changeCount();
    // The count only has to grow; it may jump by more than one for a single write.
    QVERIFY(afterFirst > before);
    // Writing the same items again still counts as a change.
    QVERIFY(pasteboard->clearAndWrite(sample));
    QVERIFY(pasteboard->changeCount() > afterFirst);
    const qint64 settled = pasteboard->changeCount();
    (void)pasteboard->items();
    QCOMPARE(pasteboard->changeCount(), settled); // reading changes nothing
}

void PasteboardContract::emptyListEmptiesThePasteboard() {
    const auto pasteboard = m_factory();
    (void)pasteboard->clearAndWrite(sample);
    (void)pasteboard->clearAndWrite({});
    // Holds whether or not the writes succeeded, which is why their results are ignored.
    QVERIFY(pasteboard->items().isEmpty());
}

KeyboardLayoutContract::KeyboardLayoutContract(Factory factory) : m_factory(std::move(factory)) {}

void KeyboardLayoutContract::unknownInputSourceTypesNothing() {
    const auto layout = m_factory();
    // A named source that does not exist must not fall back to another layout.
    QCOMPARE(layout->keyCode(u'v', QStringLiteral("no.such.input.source"), false), std::optional<std::uint16_t>());
}

void KeyboardLayoutContract::noKeyTypesAControlCharacter() {
    const auto layout = m_factory();
    // U+0007 is a control character; the answer must be empty for both values of the last
    // argument.
    QCOMPARE(layout->keyCode(QChar(0x0007), std::nullopt, false), std::optional<std::uint16_t>());
    QCOMPARE(layout->keyCode(QChar(0x0007), std::nullopt, true), std::optional<std::uint16_t>());
}

} // namespace dz::test
