#include "common/worker_thread.h"

#include <exception>

#include <pthread.h>

WorkerThread::WorkerThread(std::string name) : m_name(std::move(name)) {}

WorkerThread::~WorkerThread()
{
    stop();
}

bool WorkerThread::start(std::function<void()> body)
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        if (m_running)
            return false;
    }
    // Only start() sets m_running, and it holds m_threadMutex: the ended
    // thread is joined before the flag is raised again, so its own last
    // markEnded() cannot clear the flag of the new one.
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        m_stop = false;
        m_woken = false;
        m_running = true;
    }
    ++m_starts;
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            body();
            markEnded();
        });
    } catch (const std::exception&) {
        // std::system_error (no thread to be had) or std::bad_alloc: the
        // caller gets it as it is; nothing runs, so nothing is marked running.
        markEnded();
        throw;
    }
    pthread_setname_np(m_thread.native_handle(), m_name.substr(0, 15).c_str());
    return true;
}

void WorkerThread::requestStop()
{
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_wakeHook)
        m_wakeHook();
}

void WorkerThread::stop()
{
    requestStop();
    join();
}

void WorkerThread::wake()
{
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        m_woken = true;
    }
    m_cv.notify_all();
    if (m_wakeHook)
        m_wakeHook();
}

bool WorkerThread::waitFor(std::chrono::milliseconds d)
{
    std::unique_lock<std::mutex> lk(m_waitMutex);
    m_cv.wait_for(lk, d, [this] { return m_stop.load() || m_woken; });
    m_woken = false;
    return !m_stop;
}

bool WorkerThread::waitUntil(const std::function<bool()>& pred)
{
    std::unique_lock<std::mutex> lk(m_waitMutex);
    m_cv.wait(lk, [&] { return m_stop.load() || m_woken || pred(); });
    m_woken = false;
    return !m_stop;
}

bool WorkerThread::endIf(const std::function<bool()>& pred)
{
    std::lock_guard<std::mutex> lk(m_waitMutex);
    if (!pred())
        return false;
    m_running = false;
    return true;
}

void WorkerThread::markEnded()
{
    std::lock_guard<std::mutex> lk(m_waitMutex);
    m_running = false;
}

void WorkerThread::join()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}
