#pragma once
// Bounded, thread-safe FIFO used by both the UART transport (raw frames) and
// the middleware (parsed replies). A put never blocks: at capacity the new
// item is dropped. A take never blocks either; waitForData() lets a consumer
// sleep until something arrives instead of spinning.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <variant>

template <typename T>
class Queues_Class {
public:
    // The item, or an integer status: 0 = nothing waiting, -2 = the queue failed.
    using Result = std::variant<T, int>;

    static constexpr std::size_t kDefaultMaxsize = 12;

    explicit Queues_Class(std::size_t maxsize = kDefaultMaxsize) : m_maxsize(maxsize) {}
    Queues_Class(const Queues_Class&) = delete;
    Queues_Class& operator=(const Queues_Class&) = delete;

    // 0 when appended, -1 when full (the new item is dropped), -2 on failure.
    int _set_queues_data(const T& data)
    {
        try {
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                if (m_items.size() >= m_maxsize)
                    return -1;
                m_items.push_back(data);
            }
            m_cv.notify_all();
            return 0;
        } catch (const std::bad_alloc&) {
            return -2;
        }
    }

    Result _get_queues_data()
    {
        try {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_items.empty())
                return Result(std::in_place_index<1>, 0);
            Result r(std::in_place_index<0>, std::move(m_items.front()));
            m_items.pop_front();
            return r;
        } catch (const std::bad_alloc&) {
            return Result(std::in_place_index<1>, -2);
        }
    }

    // Drops every waiting item; returns how many there were.
    std::size_t clear()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        const std::size_t n = m_items.size();
        m_items.clear();
        return n;
    }

    std::size_t _get_queues_size() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_items.size();
    }
    bool _get_queues_status_if_empty() const { return _get_queues_size() == 0; }

    std::size_t _get_queues_maxsize() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_maxsize;
    }
    void _set_queues_maxsize(std::size_t maxsize)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_maxsize = maxsize;
    }

    // Sleeps until an item waits, wake() is called, or the timeout passes.
    // Returns whether an item waits. A wake() that came while nobody waited is
    // kept and ends the next wait at once (and is used up by it), so a stop
    // request cannot slip in between a caller's check of its stop flag and
    // the start of its wait.
    bool waitForData(std::chrono::milliseconds timeout)
    {
        return waitWith([&](std::unique_lock<std::mutex>& lk, const auto& ready) {
            m_cv.wait_for(lk, timeout, ready);
        });
    }

    // The same without a time limit: only an item or wake() ends it.
    bool waitForData()
    {
        return waitWith([&](std::unique_lock<std::mutex>& lk, const auto& ready) { m_cv.wait(lk, ready); });
    }

    // Releases every waitForData() caller, e.g. when its thread is asked to
    // stop; with none waiting, the next waitForData() returns at once.
    void wake()
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            ++m_wakeups;
            m_wakePending = true;
        }
        m_cv.notify_all();
    }

    // Waits up to timeout for the first item that pred accepts and takes it
    // out, leaving every other item in its place and order.
    template <typename Pred>
    std::optional<T> takeFirstMatching(Pred pred, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lk(m_mutex);
        for (;;) {
            for (auto it = m_items.begin(); it != m_items.end(); ++it) {
                if (pred(*it)) {
                    std::optional<T> item(std::move(*it));
                    m_items.erase(it);
                    return item;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            m_cv.wait_until(lk, deadline);
        }
    }

    // Callers inside waitForData() right now, for tests and diagnostics.
    std::size_t waitingConsumers() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_waiting;
    }

private:
    template <typename Wait>
    bool waitWith(Wait&& wait)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        const std::size_t gen = m_wakeups;
        ++m_waiting;
        wait(lk, [&] { return !m_items.empty() || m_wakePending || m_wakeups != gen; });
        --m_waiting;
        m_wakePending = false;
        return !m_items.empty();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<T> m_items;
    std::size_t m_maxsize;
    std::size_t m_wakeups = 0; // releases the callers waiting when wake() comes
    bool m_wakePending = false; // a wake() not yet used up by a wait
    std::size_t m_waiting = 0;
};
