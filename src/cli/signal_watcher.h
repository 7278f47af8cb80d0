#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP for a tool that holds a serial port:
// the first one is only noted, so the command ends at its next step and closes
// the port before the program leaves; a second one ends the program at once,
// in case a step does not come back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/worker_thread.h"

class SignalWatcher {
public:
    // Blocks the three signals in the calling thread and so in every thread
    // started after it: construct it first in main(), before any thread.
    SignalWatcher();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // The first signal received, 0 while none.
    int caught() const { return m_caught.load(); }
    // Waits d, or less when a signal comes. Returns false once one has come.
    bool waitFor(std::chrono::milliseconds d);

private:
    void watch();

    int m_signalFd = -1;
    int m_wakeFd = -1;
    std::atomic<int> m_caught{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    WorkerThread m_thread{"signals"};
};
