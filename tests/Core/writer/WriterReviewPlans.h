// The plans and the fixture of the field writer's review cases: a write of one or two edits or
// a deletion, in a native field or a web text area, by the setter, against a host that ignores
// the setter, or by paste, and the texts the writer plans each step against.
#pragma once

#include "WriterTestSupport.h"

namespace dz::test::review {

using namespace Qt::Literals::StringLiterals;

// pasteIgnored: no setter, and the host takes no paste.
enum class Transport { setter, ignoringSetter, pasteOnly, pasteIgnored };

// What a write looks like from the field: the texts the writer plans against (before each
// step), for checking that no write meets any other text.
struct Plan {
    std::vector<FieldEdit> edits;
    QString before;
    QStringList plannedTexts;
    QString after;
    // A web text area whose selection offsets leave out line feeds.
    bool web = false;
};

inline Plan twoEdits() {
    // Written from the end: "teh" at 8 first, then "Teh" at 0.
    Plan plan{{{{8, 3}, u"teh"_s, u"the"_s}, {{0, 3}, u"Teh"_s, u"The"_s}}, u"Teh cat teh dog"_s, {}, {}};
    plan.plannedTexts = {plan.before, u"Teh cat the dog"_s};
    plan.after = u"The cat the dog"_s;
    return plan;
}

inline Plan webTwoEdits() {
    Plan plan{{{{8, 3}, u"teh"_s, u"the"_s}, {{0, 3}, u"Teh"_s, u"The"_s}}, u"Teh cat\nteh dog"_s, {}, {}};
    plan.plannedTexts = {plan.before, u"Teh cat\nthe dog"_s};
    plan.after = u"The cat\nthe dog"_s;
    plan.web = true;
    return plan;
}

inline Plan deletion() {
    Plan plan{{{{3, 4}, u" teh"_s, QString()}}, u"Buy teh milk"_s, {}, {}};
    plan.plannedTexts = {plan.before};
    plan.after = u"Buy milk"_s;
    return plan;
}

inline Plan oneEdit() {
    Plan plan{{{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s, {}, {}};
    plan.plannedTexts = {plan.before};
    plan.after = u"Buy the milk"_s;
    return plan;
}

inline std::unique_ptr<WriterFixture> fixtureFor(const Plan &plan, Transport transport) {
    const bool setter = transport == Transport::setter || transport == Transport::ignoringSetter;
    auto fixture = std::make_unique<WriterFixture>(plan.before, setter, plan.web ? TextEngine::web : TextEngine::native,
                                                   plan.web);
    if (transport == Transport::pasteIgnored) {
        fixture->desktop.setPasteSource([] { return std::optional<QString>(); });
    }
    if (transport == Transport::ignoringSetter) {
        fixture->desktop.addFault(fixture->field, u"set:AXSelectedText"_s, SimulatedFault::ignoredWrite());
    }
    fixture->desktop.clearCalls();
    return fixture;
}

// Every moment of a short write; of a long one (ignored pastes wait some 300 times, each wait a
// read of the field) its first and last stretches and a sample between, so a sweep stays quick.
inline bool sampled(int at, int count, int edge, int stride) {
    return count <= 2 * edge || at < edge || at >= count - edge || at % stride == 0;
}

inline bool isPasteKey(const SimulatedKeyEvent &event) { return event.keyDown && (event.flags & KeyEventFlags::command); }

} // namespace dz::test::review
