// A QObject that lives on the calling thread, used to hand work back to that thread's event
// loop (resuming a coroutine where it started).
#pragma once

class QObject;

namespace dz {

// One per thread, created on first use and owned by the thread. The thread must run a Qt
// event loop for work posted to it to run.
QObject *threadContext();

} // namespace dz
