/*
 * Pairs frames sent to the board with the replies decoded on the read-data thread. A caller opens
 * a ticket for a reply code, sends, then awaits the ticket; exchange() does these steps in that
 * order. received() fills in the ticket's entry and wakes the waiters, while a lost link, a stop
 * condition or the deadline ends the wait without a reply. The list of tickets and the wake
 * counter are shared under m_mutex, and prompt decoding stays on while a ticket is open.
 */
#include "session/frame_exchange.h"

#include <algorithm>

#include "session/connection_session.h"

using Clock = std::chrono::steady_clock;

namespace {

// How often a wait asks the link and the caller's stop condition when
// nothing wakes it (a lost port is also told, a stop condition may not be).
constexpr std::chrono::milliseconds kSlice{20};
// The slice of a wait spent through a wait function (the window's waiter).
constexpr std::chrono::milliseconds kPaintSlice{5};

} // namespace

// Gives the value only when the reply's CRC matched and it fits one byte: 0xFF is returned, 0x100
// is not.
std::optional<int> FrameExchange::Result::stored() const
{
    if (!reply || !reply->crcMatched || reply->value() < 0 || reply->value() > 0xFF)
        return std::nullopt;
    return reply->value();
}

FrameExchange::FrameExchange(RegisterClass& registers, ConnectionSession& session, QObject* parent)
    : QObject(parent), m_registers(registers), m_session(session)
{
    // Direct: both run on the read-data thread and only note and wake.
    connect(&m_registers, &RegisterClass::replyReceived, this,
            [this](const ParsedReply& reply, bool good) { received(reply, good); }, Qt::DirectConnection);
    connect(&m_session, &ConnectionSession::disconnectedInterrupt, this, [this] { lost(); }, Qt::DirectConnection);
}

FrameExchange::~FrameExchange() = default;

bool FrameExchange::linkGone() const
{
    return !m_session.isOpen() || m_session.linkLost();
}

// Call this before sending: the reply may be decoded before await() begins, and the open entry
// then keeps it.
FrameExchange::Ticket FrameExchange::expect(int replyCode)
{
    Ticket t;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        t = m_next++;
        m_waiting.push_back({t, replyCode});
    }
    // m_mutex must be free here, since promptWhileOpen() locks it again and std::mutex is not
    // recursive.
    promptWhileOpen();
    return t;
}

void FrameExchange::forget(Ticket ticket)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                       [ticket](const Waiting& w) { return w.ticket == ticket; }),
                        m_waiting.end());
    }
    promptWhileOpen();
}

std::size_t FrameExchange::openTickets() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiting.size();
}

// The caller must hold m_mutex, and must look the ticket up again after releasing it, as the list
// may have changed.
FrameExchange::Waiting* FrameExchange::find(Ticket ticket)
{
    for (Waiting& w : m_waiting)
        if (w.ticket == ticket)
            return &w;
    return nullptr;
}

void FrameExchange::promptWhileOpen()
{
    // Outside m_mutex: switching the pace wakes the read-data thread, which
    // may be on its way into received().
    std::lock_guard<std::mutex> guard(m_promptMutex);
    // Read afresh under m_promptMutex, so that when two threads open and close tickets together,
    // the last one through sets the pace that matches the list.
    bool want;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        want = !m_waiting.empty();
    }
    if (want != m_prompt) {
        m_prompt = want;
        m_session.setPromptDecoding(want);
    }
}

void FrameExchange::received(const ParsedReply& reply, bool good)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The oldest unanswered entry takes the reply: with tickets 1 and 2 on the same code, the
        // first reply goes to 1 and the second to 2.
        auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Waiting& w) {
            return !w.answered && w.replyCode == reply.cmd();
        });
        if (it == m_waiting.end())
            return;
        it->answered = true;
        it->reply = reply;
        it->good = good;
    }
    m_changed.notify_all();
}

void FrameExchange::lost()
{
    wake();
}

// The counter is what lets a sleeping wait see the wake; a bare notify would find its predicate
// still false and it would sleep on.
void FrameExchange::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_wakes;
    }
    m_changed.notify_all();
}

// Uses the ticket up: its entry is removed however the loop ends. An answer is looked for before
// the deadline, so a reply already there is returned even with a wait of 0.
FrameExchange::Result FrameExchange::await(Ticket ticket, std::chrono::milliseconds wait, const Stop& stop,
                                           const WaitFunction& slices)
{
    const auto deadline = Clock::now() + wait;
    Result out;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Waiting* w = find(ticket);
        if (!w) {
            out.end = End::NoReply; // forgotten meanwhile
            break;
        }
        if (w->answered) {
            out.end = End::Answered;
            out.reply = w->reply;
            out.good = w->good;
            break;
        }
        // Asked without the lock: neither may wait for a reply's decoding.
        lock.unlock();
        const bool gone = linkGone();
        const bool stopped = !gone && stop && stop();
        lock.lock();
        // A reply may have come while the lock was released; it wins over a lost link or a stop.
        w = find(ticket);
        if (w && w->answered)
            continue;
        if (gone || stopped) {
            out.end = gone ? End::LinkLost : End::Stopped;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            out.end = End::NoReply;
            break;
        }
        // Rounded up: with 0.4 ms left, rounding down would wait 0 ms and spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (slices) {
            // received() needs m_mutex to store the reply, so it is not held during the slice.
            lock.unlock();
            waitWith(slices, std::min(left, kPaintSlice));
            lock.lock();
        } else {
            const std::uint64_t wakes = m_wakes;
            m_changed.wait_for(lock, std::min(left, kSlice), [&] {
                const Waiting* x = find(ticket);
                return !x || x->answered || m_wakes != wakes;
            });
        }
    }
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [ticket](const Waiting& w) { return w.ticket == ticket; }),
                    m_waiting.end());
    lock.unlock();
    promptWhileOpen();
    return out;
}

FrameExchange::Result FrameExchange::exchange(int replyCode, const std::function<bool()>& send,
                                              std::chrono::milliseconds wait, const Stop& stop)
{
    if (linkGone())
        return Result{End::LinkLost, std::nullopt, false};
    const Ticket t = expect(replyCode);
    // On a failed send the ticket is closed, or its entry would take a later reply with the same
    // code.
    if (!send()) {
        forget(t);
        return Result{linkGone() ? End::LinkLost : End::NotSent, std::nullopt, false};
    }
    return await(t, wait, stop);
}

// Returns true only when the whole time has passed, false as soon as the link is gone or stop()
// holds. Both are asked at least once, even for a pause of 0.
bool FrameExchange::pause(std::chrono::milliseconds d, const Stop& stop)
{
    const auto until = Clock::now() + d;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        lock.unlock();
        const bool go = linkGone() || (stop && stop());
        lock.lock();
        if (go)
            return false;
        const auto now = Clock::now();
        if (now >= until)
            return true;
        const std::uint64_t wakes = m_wakes;
        m_changed.wait_for(lock, std::min(until - now, Clock::duration(kSlice)),
                           [&] { return m_wakes != wakes; });
    }
}

FrameExchange::Result FrameExchange::exchange(const Frame& frame, std::chrono::milliseconds wait, const Stop& stop)
{
    // The window's pause is spent here, where a stop or a lost link can end it, and before the
    // ticket opens, so it does not use up the reply's wait.
    if (frame.pacing == Pacing::Window && !pause(m_registers.transactionPause(), stop))
        return Result{linkGone() ? End::LinkLost : End::Stopped, std::nullopt, false};
    // Set before the send, because the reply can be decoded while exchange() is still running.
    if (frame.quiet)
        m_registers.setQuietReply(frame.replyCode);
    const Result out = exchange(
        frame.replyCode,
        [&] {
            // The pause, when there is one, has been spent above.
            const bool sent = m_registers.send(frame.command, frame.d0, frame.d1, Pacing::Reply);
            // Runs only for a frame that went out, and before the wait for its reply begins.
            if (sent && frame.onSent)
                frame.onSent();
            return sent;
        },
        wait, stop);
    // Reset after a timeout or a failed send as well, so the quiet code does not carry over to the
    // next exchange.
    if (frame.quiet)
        m_registers.setQuietReply(-1);
    return out;
}
