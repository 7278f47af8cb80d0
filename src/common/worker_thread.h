#pragma once
// The one way a thread of this program is run: a joinable thread owned by one
// object, with a stop flag, an interruptible wait and a name that debuggers and
// tests see. Every wait of the body goes through waitFor()/waitUntil(), so a
// stop request ends it at once; a body that blocks elsewhere (poll() on a port,
// a queue's condition variable) registers a wake hook that interrupts it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class WorkerThread {
public:
    // name: at most 15 characters (the kernel's limit for thread names).
    explicit WorkerThread(std::string name);
    // Stops and joins the thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs body on a new thread. A thread that ended on its own is joined first.
    // Returns false, and starts nothing, while a thread is still running.
    bool start(std::function<void()> body);

    // Sets the stop flag and wakes the thread; does not wait.
    void requestStop();
    // requestStop(), then joins (a call from the thread itself only requests).
    void stop();
    // Wakes a waiting body without asking it to stop.
    void wake();

    bool stopRequested() const { return m_stop.load(); }
    bool running() const { return m_running.load(); }
    int starts() const { return m_starts.load(); }
    const std::string& name() const { return m_name; }

    // Called by requestStop() and wake() for bodies that block outside
    // waitFor()/waitUntil(). Set it before start().
    void setWakeHook(std::function<void()> hook) { m_wakeHook = std::move(hook); }

    // For the body: waits until d has passed, the thread is woken or asked to
    // stop. Returns false once a stop was requested.
    bool waitFor(std::chrono::milliseconds d);
    // For the body: waits until pred() holds or a stop is requested (no time
    // limit: the waker calls wake() after making pred true). Returns false once
    // a stop was requested.
    bool waitUntil(const std::function<bool()>& pred);

    // For the body: decides under the wait mutex whether to end. When pred()
    // holds, the thread counts as ended from this moment and the body must
    // return. A start() that raced with this decision either finds the thread
    // still running (pred was false and it goes on) or ended (and starts a new
    // one), never a thread that is about to end unseen.
    bool endIf(const std::function<bool()>& pred);

private:
    void join();
    void markEnded();

    const std::string m_name;
    std::thread m_thread;
    std::mutex m_threadMutex; // guards m_thread
    std::mutex m_waitMutex;
    std::condition_variable m_cv;
    bool m_woken = false; // under m_waitMutex: a wake() not yet seen by a wait
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_starts{0};
    std::function<void()> m_wakeHook;
};
