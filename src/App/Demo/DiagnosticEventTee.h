// Hands the diagnostic log's events to the main thread, for a reader that wants to see what
// the log keeps while the run goes on (the headless road's transcript, its test). The log calls
// its sink on its writer thread; the tee queues each event and lets the main loop deliver the
// queue to the receiver in the order the log wrote it.
//
//   DiagnosticEventTee tee;
//   options.eventTee = tee.sink();                       // before the log is built
//   tee.setReceiver([&](const DiagnosticEvent &event) { ... });   // main thread
//   ...
//   tee.deliverPending();                                // after the log's flush: nothing left behind
//
// Contract: the sink may outlive the tee (the log keeps it until the log dies): events that
// arrive after the tee is gone are dropped. The receiver runs on the main thread only, never
// after setReceiver({}) or the tee's destruction.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"

#include <functional>
#include <memory>

namespace dz {

class DiagnosticEventTee {
public:
    using Receiver = std::function<void(const DiagnosticEvent &)>;

    DiagnosticEventTee();
    ~DiagnosticEventTee();
    DiagnosticEventTee(const DiagnosticEventTee &) = delete;
    DiagnosticEventTee &operator=(const DiagnosticEventTee &) = delete;

    // For the log's options; callable on any thread.
    [[nodiscard]] DiagnosticLogStore::EventSink sink() const;
    // Main thread.
    void setReceiver(Receiver receiver);
    // Delivers what is queued now, without waiting for the main loop's turn (main thread).
    void deliverPending();

    struct Mailbox;

private:
    std::shared_ptr<Mailbox> m_mailbox;
};

} // namespace dz
