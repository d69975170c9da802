/*
 * Checks icon lookup by application identifier against a backend whose applications the test
 * installs itself. A lookup answers nullopt or an icon with its kind, and installing through the
 * backend's `install` must succeed before the lookup means anything.
 */
#include "support/contracts/ApplicationIconsContract.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace dz::test {

ApplicationIconsContract::ApplicationIconsContract(Factory factory) : m_factory(std::move(factory)) {}

void ApplicationIconsContract::unknownApplicationHasNoIcon() {
    ApplicationIconsBackend backend = m_factory();
    QVERIFY(backend.icons);
    QCOMPARE(backend.icons->iconFor(u"org.example.NotInstalled"_s), std::nullopt);
    // An empty identifier is treated like an unknown one.
    QCOMPARE(backend.icons->iconFor(QString()), std::nullopt);
}

void ApplicationIconsContract::installedApplicationIsFound() {
    ApplicationIconsBackend backend = m_factory();
    QVERIFY(backend.install(u"org.example.Notes"_s, u"org.example.Notes"_s));
    QCOMPARE(backend.icons->iconFor(u"org.example.Notes"_s),
             std::optional(ApplicationIcon{ApplicationIcon::Kind::themeName, u"org.example.Notes"_s}));
    // An entry that holds an absolute path has to come back as filePath, with the path unchanged.
    QVERIFY(backend.install(u"org.example.Mail"_s, u"/opt/mail/icon.png"_s));
    QCOMPARE(backend.icons->iconFor(u"org.example.Mail"_s),
             std::optional(ApplicationIcon{ApplicationIcon::Kind::filePath, u"/opt/mail/icon.png"_s}));
    // The second installation must add to what is known and not replace it.
    QCOMPARE(backend.icons->iconFor(u"org.example.Notes"_s)->value, u"org.example.Notes"_s); // still there
}

} // namespace dz::test
