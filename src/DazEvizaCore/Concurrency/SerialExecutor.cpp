/*
 * Runs queued jobs one at a time on a thread of its own. post() appends under m_mutex and wakes
 * loop(), which takes the front job and runs it with the lock released. Destruction sets
 * m_stopping and empties the queue in one locked step, so an accepted job is either run or
 * dropped, not both, and a later post() goes straight to its dropped callback.
 */
#include "DazEvizaCore/Concurrency/SerialExecutor.h"

#include <pthread.h>

namespace dz {

SerialExecutor::SerialExecutor(QString name) : m_name(std::move(name)) {
    m_thread = std::thread([this] { loop(); });
    {
        std::lock_guard lock(m_mutex);
        m_threadId = m_thread.get_id();
    }
    // Thread names show in debuggers and crash reports; the kernel keeps 15 bytes.
    pthread_setname_np(m_thread.native_handle(), m_name.left(15).toUtf8().constData());
}

SerialExecutor::~SerialExecutor() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    // Joined before the callbacks below, so the running job has finished by the time a waiter
    // hears of a drop.
    m_thread.join();
    for (auto &job : dropped) {
        if (job.dropped) {
            job.dropped();
        }
    }
}

bool SerialExecutor::isCurrentThread() const {
    std::lock_guard lock(m_mutex);
    return std::this_thread::get_id() == m_threadId;
}

std::size_t SerialExecutor::queuedJobs() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void SerialExecutor::post(std::function<void()> job, std::function<void()> dropped) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_queue.push_back({std::move(job), std::move(dropped)});
            m_wake.notify_one();
            return;
        }
    }
    if (dropped) {
        dropped();
    }
}

void SerialExecutor::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs outside the lock, so a job can itself call post() or queuedJobs(). It must not
        // throw, as nothing here catches.
        job.run();
    }
}

ReportedError reportedError(const ExecutorCancelled &) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::ExecutorCancelled");
    reported.domain = QStringLiteral("DazEviza.ExecutorCancelled");
    reported.message = QStringLiteral("the executor was destroyed before the job ran");
    reported.isCancellation = true;
    return reported;
}

} // namespace dz
