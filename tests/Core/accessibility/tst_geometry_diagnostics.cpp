// The geometry lines: the switch, once per distinct line, the bound on remembered lines and
// the rectangle format.
#include "Core/Accessibility/GeometryDiagnostics.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using dz::GeometryDiagnostics;

namespace {

// File scope because a Qt message handler is a plain function pointer and can carry no state of
// its own.
QStringList g_lines;

// Stands in for the process-wide handler while a test runs. Messages of other categories are
// dropped, so unrelated output cannot upset the line counts.
void captureGeometry(QtMsgType, const QMessageLogContext &context, const QString &message) {
    if (QByteArrayView(context.category) == "com.tessavornick.DazEviza.Geometry") {
        g_lines.append(message);
    }
}

} // namespace

class GeometryDiagnosticsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees lines or an
    // environment variable left by another, or one inherited from the shell.
    void init() {
        g_lines.clear();
        qunsetenv("DAZEVIZA_GEOMETRY_DIAGNOSTICS");
        m_previous = qInstallMessageHandler(captureGeometry);
    }
    // Runs after a failed row too, so the capturing handler never outlives its test.
    void cleanup() {
        qInstallMessageHandler(m_previous);
        qunsetenv("DAZEVIZA_GEOMETRY_DIAGNOSTICS");
    }

    void theSwitch_data() {
        QTest::addColumn<QByteArray>("variable"); // empty: unset
        QTest::addColumn<int>("userDefault");     // -1: absent
        QTest::addColumn<bool>("enabled");
        QTest::addRow("off by default") << QByteArray() << -1 << false;
        QTest::addRow("variable 1, default absent") << QByteArray("1") << -1 << true;
        QTest::addRow("variable 1 beats default false") << QByteArray("1") << 0 << true;
        QTest::addRow("variable 0 leaves it to the default") << QByteArray("0") << 1 << true;
        QTest::addRow("variable 0, default false") << QByteArray("0") << 0 << false;
        QTest::addRow("variable true is not 1") << QByteArray("true") << -1 << false;
        QTest::addRow("variable with a space is not 1") << QByteArray(" 1") << -1 << false;
        QTest::addRow("default true alone") << QByteArray() << 1 << true;
    }
    void theSwitch() {
        QFETCH(QByteArray, variable);
        QFETCH(int, userDefault);
        QFETCH(bool, enabled);
        auto defaults = std::make_shared<dz::InMemoryUserDefaults>();
        // An empty array leaves the variable unset, which is how the rows tell "unset" from "0".
        if (!variable.isEmpty()) {
            qputenv("DAZEVIZA_GEOMETRY_DIAGNOSTICS", variable);
        }
        if (userDefault >= 0) {
            defaults->set(u"geometryDiagnosticsEnabled"_s, userDefault == 1);
        }
        GeometryDiagnostics diagnostics(defaults);
        QCOMPARE(diagnostics.isEnabled(), enabled);
        diagnostics.logOnce(u"FIELD bundle=x"_s);
        QCOMPARE(g_lines.size(), enabled ? 1 : 0);
    }

    void eachLineOnce() {
        auto defaults = std::make_shared<dz::InMemoryUserDefaults>();
        GeometryDiagnostics diagnostics(defaults);
        // Were this call remembered while the switch is off, the first "line A" after switching on
        // would be swallowed.
        diagnostics.logOnce(u"line A"_s); // off: not remembered
        // Set on the store after construction: the switch has to follow a later change, not keep
        // the value it started with.
        defaults->set(u"geometryDiagnosticsEnabled"_s, true);
        diagnostics.logOnce(u"line A"_s);
        diagnostics.logOnce(u"line A"_s);
        diagnostics.logOnce(u"line B"_s);
        diagnostics.logOnce(u"line A "_s);
        QCOMPARE(g_lines, (QStringList{u"line A"_s, u"line B"_s, u"line A "_s}));
    }

    void rememberedLinesAreBounded() {
        auto defaults = std::make_shared<dz::InMemoryUserDefaults>();
        defaults->set(u"geometryDiagnosticsEnabled"_s, true);
        GeometryDiagnostics diagnostics(defaults);
        for (int i = 0; i < GeometryDiagnostics::maximumRememberedLines; ++i) {
            diagnostics.logOnce(u"BOUNDS range=%1"_s.arg(i));
        }
        QCOMPARE(diagnostics.rememberedLineCount(), 4096);
        // A repeat at the full bound neither writes nor empties the set: 4096 lines stay 4096.
        diagnostics.logOnce(u"BOUNDS range=0"_s); // still remembered
        QCOMPARE(g_lines.size(), 4096);
        diagnostics.logOnce(u"BOUNDS range=4096"_s); // the set is emptied whole first
        QCOMPARE(diagnostics.rememberedLineCount(), 1);
        // Lines written are 4096, then 4097 for the new range, then 4098 for this repeat, which
        // the emptied set no longer knows.
        diagnostics.logOnce(u"BOUNDS range=0"_s); // forgotten: written again
        QCOMPARE(g_lines.size(), 4098);
        QCOMPARE(g_lines.last(), u"BOUNDS range=0"_s);
    }

    void rectFormat_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QString>("expected");
        QTest::addRow("nil") << false << QRectF() << u"nil"_s;
        // A width of -4 from x=10 covers 6 to 10, hence x=6.0 and w=4.0.
        QTest::addRow("negative width is standardised") << true << QRectF(10, 20, -4, 6) << u"{x=6.0,y=20.0,w=4.0,h=6.0}"_s;
        // 0.25 is an exact tie and gives 0.2; 0.95 is stored slightly below its decimal value, so
        // it gives 0.9, not 1.0.
        QTest::addRow("one decimal, rounded") << true << QRectF(0.25, 1.06, 100.04, 0.95) << u"{x=0.2,y=1.1,w=100.0,h=0.9}"_s;
    }
    void rectFormat() {
        QFETCH(bool, present);
        QFETCH(QRectF, rect);
        QFETCH(QString, expected);
        // German writes a decimal comma, so locale-dependent formatting would show up as "6,0".
        QLocale::setDefault(QLocale(QLocale::German));
        const QString text = GeometryDiagnostics::rect(present ? std::optional<QRectF>(rect) : std::nullopt);
        // Reset before the comparison, because a failing QCOMPARE returns at once and would leave
        // German set for later rows.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(text, expected);
    }

private:
    QtMessageHandler m_previous = nullptr;
};

DZ_TEST_MAIN(GeometryDiagnosticsTest)
#include "tst_geometry_diagnostics.moc"
