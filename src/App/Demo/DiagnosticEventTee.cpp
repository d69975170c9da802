#include "App/Demo/DiagnosticEventTee.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>

#include <mutex>

namespace dz {

struct DiagnosticEventTee::Mailbox {
    std::mutex lock;
    QList<DiagnosticEvent> queued;
    bool deliveryPosted = false;
    bool closed = false;
    // Main thread only.
    Receiver receiver;

    void deliver() {
        QList<DiagnosticEvent> events;
        {
            std::lock_guard guard(lock);
            deliveryPosted = false;
            events.swap(queued);
        }
        for (const auto &event : events) {
            // The receiver may be replaced or dropped by an event it handles.
            if (!receiver) {
                return;
            }
            const Receiver current = receiver;
            current(event);
        }
    }
};

DiagnosticEventTee::DiagnosticEventTee() : m_mailbox(std::make_shared<Mailbox>()) {}

DiagnosticEventTee::~DiagnosticEventTee() {
    std::lock_guard guard(m_mailbox->lock);
    m_mailbox->closed = true;
    m_mailbox->queued.clear();
    m_mailbox->receiver = {};
}

DiagnosticLogStore::EventSink DiagnosticEventTee::sink() const {
    return [weak = std::weak_ptr<Mailbox>(m_mailbox)](const DiagnosticEvent &event) {
        const auto mailbox = weak.lock();
        if (!mailbox) {
            return;
        }
        {
            std::lock_guard guard(mailbox->lock);
            if (mailbox->closed) {
                return;
            }
            mailbox->queued.append(event);
            if (std::exchange(mailbox->deliveryPosted, true)) {
                return;
            }
        }
        // The application object outlives every log of the run; the delivery holds the mailbox
        // only weakly, so a tee gone meanwhile receives nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (const auto target = weak.lock()) {
                    target->deliver();
                }
            },
            Qt::QueuedConnection);
    };
}

void DiagnosticEventTee::setReceiver(Receiver receiver) { m_mailbox->receiver = std::move(receiver); }

void DiagnosticEventTee::deliverPending() { m_mailbox->deliver(); }

} // namespace dz
