// The model behind the practice page: a short text the user edits, checked a moment after each
// edit (the unauthenticated demo check while signed out, the regular check once signed in), the
// findings that keep list structure, and fixes applied to its own text. It never touches another
// application's field.
//
//   auto checker = PracticeChecker::make(dependencies);     // shared: its task holds it weakly
//   checker->scheduleCheck(PracticeChecker::appearDelay);  // the page came on screen
//   checker->setText(u"i cant"_s);                         // a check 0.6 s after the last edit
//   checker->apply({checker->corrections().first()});
//
// Lifetimes: the check task holds the checker weakly and the log itself. Releasing the checker
// does not cancel its task: a task still waiting goes on to record "practice.check_requested"
// and send the request, and records the discard when the answer finds no checker. Every
// scheduling and every apply cancels the task before.
//
// Main thread only; `clock` must outlive every task.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Generated/CorrectionRequest.h"
#include "DazEvizaCore/Generated/CorrectionResponse.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/Correction/CorrectionClientError.h"

#include <QList>
#include <QObject>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class PracticeChecker : public QObject, public std::enable_shared_from_this<PracticeChecker> {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QVariantList corrections READ correctionItems NOTIFY correctionsChanged)
    Q_PROPERTY(int correctionCount READ correctionCount NOTIFY correctionsChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(bool hasWithheldFixes READ hasWithheldFixes NOTIFY hasWithheldFixesChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
    Q_PROPERTY(int fixedCount READ fixedCount NOTIFY fixedCountChanged)
public:
    using Result = CorrectionClientResult<CorrectionResponse>;
    // The service call: a demo check when the flag is set, else the regular one.
    using Check = std::function<QCoro::Task<Result>(CorrectionRequest request, bool demo, CancellationToken token)>;

    struct Dependencies {
        Clock &clock;
        std::function<bool()> isSignedIn;
        QString locale;
        Check check;
        std::shared_ptr<DiagnosticLogStore> log; // absent: nothing is recorded
        // The explanation language sent; absent: none.
        std::optional<QString> explanationLanguage;
    };

    static constexpr qsizetype maximumTextUTF16 = 6000;
    static constexpr Duration editDelay = std::chrono::milliseconds(600);
    static constexpr Duration appearDelay = std::chrono::milliseconds(350);
    static constexpr double demoTimeoutSeconds = 20;
    static inline const QString subsystem = QStringLiteral("onboarding");
    static QString initialText();
    static QString withheldMessage();
    static QString flawlessMessage();

    static std::shared_ptr<PracticeChecker> make(Dependencies dependencies);
    // A check that ends at once as cancelled (for a service that is gone). Built here, out of
    // line: the error variant made inside a coroutine lambda trips GCC's maybe-uninitialized
    // analysis in sanitizer builds.
    static QCoro::Task<Result> cancelledCheck();
    static QCoro::Task<Result> failedCheck(CorrectionClientError error);
    ~PracticeChecker() override;

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] const QList<Correction> &corrections() const { return m_corrections; }
    [[nodiscard]] QVariantList correctionItems() const;
    [[nodiscard]] int correctionCount() const { return int(m_corrections.size()); }
    [[nodiscard]] bool checking() const { return m_checking; }
    [[nodiscard]] bool hasWithheldFixes() const { return m_hasWithheldFixes; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] QString messageText() const { return m_message.value_or(QString()); }
    [[nodiscard]] bool hasMessage() const { return m_message.has_value(); }
    [[nodiscard]] int fixedCount() const { return m_fixedCount; }

    void scheduleCheck(Duration delay);
    Q_INVOKABLE void scheduleCheckAfterMs(int milliseconds);
    void apply(const QList<Correction> &selected);
    // The page's Fix (one finding, by id) and Fix all.
    Q_INVOKABLE void applyOne(const QString &id);
    Q_INVOKABLE void applyAll();
    // The practice page's own events ("practice.next_clicked", "practice.skipped"): the counts,
    // whether a check runs, and the text.
    Q_INVOKABLE void recordPageEvent(const QString &name) const;

    // The corrections of `response` that can be applied to `text` without breaking a list, in
    // their order.
    [[nodiscard]] static QList<Correction> listSafe(const QList<Correction> &corrections, const QString &text);
    // `correction` moved to the text after `applied`, or none when one of them overlaps it.
    [[nodiscard]] static std::optional<Correction> rebased(const Correction &correction,
                                                           const QList<Correction> &applied);
    [[nodiscard]] static QString describe(const QList<Correction> &corrections);
    [[nodiscard]] QString elapsedMs(std::optional<Duration> since) const;

Q_SIGNALS:
    void textChanged();
    void correctionsChanged();
    void checkingChanged();
    void hasWithheldFixesChanged();
    void messageChanged();
    void fixedCountChanged();

private:
    explicit PracticeChecker(Dependencies dependencies);
    void setCorrections(QList<Correction> corrections);
    void setChecking(bool checking);
    void setHasWithheldFixes(bool withheld);
    void setMessage(std::optional<QString> message);
    void setFixedCount(int count);
    void cancelTask();
    void record(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &requestID,
                DiagnosticFields metadata, DiagnosticFields content) const;

    struct TaskContext {
        std::weak_ptr<PracticeChecker> checker;
        Clock *clock;
        Duration delay;
        CorrectionRequest request;
        bool demo;
        Check check;
        std::shared_ptr<DiagnosticLogStore> log;
        CancellationToken token;
    };
    static QCoro::Task<> run(TaskContext context);

    Dependencies m_dependencies;
    QString m_text;
    QList<Correction> m_corrections;
    bool m_checking = false;
    bool m_hasWithheldFixes = false;
    std::optional<QString> m_message;
    int m_fixedCount = 0;
    std::optional<CancellationSource> m_task;
    bool m_applying = false;
};

} // namespace dz
