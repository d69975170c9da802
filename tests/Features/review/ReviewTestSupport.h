// The review card's controller over the simulated desktop: a scripted field session and
// coordinator (fixes finish when the test says), a recording held send key, real stores over
// memory defaults, the manual clock.
#pragma once

#include "App/AppStore.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "Features/Suggestions/SuggestionPanelController.h"
#include "Models/FieldSession.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/LogRecorder.h"

#include <QCoreApplication>
#include <QStringList>

namespace dz::test {

using namespace Qt::Literals::StringLiterals;

inline constexpr std::int32_t fieldProcess = 4242;

inline std::shared_ptr<FieldSession> reviewSession(const QString &text, qsizetype base = 0, std::int64_t identity = 7) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = fieldProcess;
    snapshot.bundleIdentifier = QStringLiteral("org.example.chat");
    snapshot.role = QStringLiteral("AXTextArea");
    snapshot.elementIdentity = identity;
    snapshot.fieldHandle = {fieldProcess, 3, identity, QStringLiteral("AXTextArea"), QString(), std::nullopt};
    snapshot.text = text;
    snapshot.textBaseUTF16Offset = base;
    snapshot.documentUTF16Length = base + text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{text, base, {}, {}}, WallTime{});
}

inline Correction reviewCorrection(const QString &id, qint64 location, const QString &original,
                                   const QString &replacement,
                                   CorrectionCategory category = CorrectionCategory::spelling) {
    Correction c;
    c.id = id;
    c.rangeUTF16 = {location, qint64(original.size())};
    c.original = original;
    c.replacement = replacement;
    c.category = category;
    return c;
}

// Records what the card did with the held key, with the clock's time since the fixture began.
struct RecordingHeldSendKey final : HeldSendKey {
    const Clock &clock;
    Duration origin;
    QStringList events;
    explicit RecordingHeldSendKey(const Clock &c) : clock(c), origin(c.monotonic()) {}
    QString at() const {
        return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - origin).count());
    }
    void post() override { events.append(u"post@"_s + at()); }
    void discard() override { events.append(u"discard@"_s + at()); }
};

// Fixes finish when the test calls finish(); skips leave the store's list as the real one does.
struct ScriptedCoordinator final : ReviewCardCoordinator {
    AppStore &store;
    std::shared_ptr<FieldSession> session;
    QList<QList<Correction>> applied;
    QList<Completion> pending;
    QList<Correction> dismissed;
    int undos = 0;
    explicit ScriptedCoordinator(AppStore &s) : store(s) {}
    std::shared_ptr<FieldSession> currentSession() const override { return session; }
    void apply(QList<Correction> corrections, Completion completion) override {
        applied.append(corrections);
        store.setApplicationInProgress(true);
        pending.append(std::move(completion));
    }
    // A landed fix ends the session, as the real coordinator does: the next poll starts another
    // on the changed text, and until then the store shows nothing.
    void finish(const CorrectionApplyResult &result) {
        store.setApplicationInProgress(false);
        if (result.isApplied()) {
            session.reset();
            store.setCorrections({});
        }
        const Completion completion = pending.takeFirst();
        completion(result);
    }
    void dismiss(const Correction &correction) override {
        dismissed.append(correction);
        QList<Correction> left = store.corrections();
        left.removeIf([&](const Correction &c) { return c.id == correction.id; });
        store.showCorrections(left);
    }
    void undoLastCorrection() override { ++undos; }
    QStringList ignored, added;
    void ignoreRule(const Correction &correction) override { ignored.append(correction.id); }
    void addToDictionary(const Correction &correction) override { added.append(correction.id); }
};

struct ReviewFixture {
    ManualClock clock;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    SimulatedWorkspace workspace;
    SimulatedPasteboard pasteboard;
    LogRecorder recorder{clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<ScriptedCoordinator> coordinator;
    RecordingHeldSendKey held{clock};
    std::optional<QRectF> badge = QRectF(600, 500, 26, 26);
    std::unique_ptr<SuggestionPanelController> card;
    QList<QList<Correction>> closedByUser;

    // "I will recieve teh parcel": c1 "recieve", c2 "teh".
    const Correction c1 = reviewCorrection(u"c1"_s, 7, u"recieve"_s, u"receive"_s);
    const Correction c2 = reviewCorrection(u"c2"_s, 15, u"teh"_s, u"the"_s);

    // With an engine, the panel hosts the card's view.
    explicit ReviewFixture(QQmlEngine *engine = nullptr) {
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
            clock, PreferencesStoreContext{{}, [] { return QLocale(QLocale::English, QLocale::UnitedKingdom); }, {}, {}});
        store = std::make_unique<AppStore>(*preferences, recorder.log, clock);
        coordinator = std::make_unique<ScriptedCoordinator>(*store);
        coordinator->session = reviewSession(u"I will recieve teh parcel"_s);
        card = std::make_unique<SuggestionPanelController>(SuggestionPanelController::Dependencies{
            *store, *preferences, clock, held, *coordinator, pasteboard, workspace, input, screens,
            [this] { return badge; }, recorder.log, engine});
        card->closedByUser = [this](const QList<Correction> &seen) { closedByUser.append(seen); };
    }

    // The field's check found these: the session and the store agree.
    void found(const QList<Correction> &corrections, AnalysisPhase phase = AnalysisPhase::completed()) {
        if (coordinator->session) {
            coordinator->session->mergedCorrections = corrections;
            coordinator->session->analysis = phase;
        }
        store->showCorrections(corrections);
        settle();
    }
    // The next check's session on a field (7: the fixed one).
    void recheck(const QList<Correction> &corrections, AnalysisPhase phase = AnalysisPhase::completed(),
                 std::int64_t field = 7) {
        coordinator->session = reviewSession(u"I will receive teh parcel"_s, 0, field);
        found(corrections, phase);
    }
    // Store changes reach the card one turn later.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void advance(Duration d) {
        clock.advance(d);
        settle();
    }
    [[nodiscard]] bool visible() const { return card->isVisible(); }
    [[nodiscard]] std::optional<QString> reviewedID() const {
        const auto c = card->reviewedCorrection();
        return c ? std::optional(c->id) : std::nullopt;
    }
};

} // namespace dz::test
