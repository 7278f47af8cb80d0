/*
 * Runs a tick loop that fills one sample per interval from two sources: values the mirror decoded
 * for other requests since the last tick, and one read for the rest. learned() runs on the
 * decoding thread and shares its arrays with run() through atomics, where m_ownReads separates the
 * answers to the sampler's own reads from the others. run() does the work on the calling thread,
 * and start() wraps it in the worker thread and emits ended() after it.
 */
#include "recorder/sampler.h"

#include <algorithm>

using Clock = std::chrono::steady_clock;
using V = RegisterClass::Value;

namespace {

std::int64_t ticks(Clock::time_point t)
{
    return t.time_since_epoch().count();
}

// Takes one from a count that is above zero; whether it was.
bool takeOne(std::atomic<int>& count)
{
    int n = count.load();
    // A failed exchange loads the current count into n, so the loop tries again with it and stops
    // at zero; the count cannot go negative even with both threads taking from it.
    while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

} // namespace

QString Sampler::intervalError(long long ms)
{
    // Both limits are allowed: 10 ms passes and 9 ms is refused. run() clamps instead, so a caller
    // that wants a message has to ask here first.
    if (ms < kMinIntervalMs || ms > kMaxIntervalMs)
        return QStringLiteral("the sampling interval must be from %1 ms to %2 s, not %3 ms")
            .arg(kMinIntervalMs)
            .arg(kMaxIntervalMs / 1000)
            .arg(ms);
    return QString();
}

Sampler::Sampler(RegisterReader& reader, RegisterClass* mirror, QObject* parent) : QObject(parent), m_reader(reader)
{
    for (auto& t : m_learnedAt)
        t.store(0);
    for (auto& v : m_learnedValue)
        v.store(0);
    for (auto& n : m_ownReads)
        n.store(0);
    if (mirror)
        // Direct: recorded on the decoding thread, read on the sampling thread.
        connect(mirror, &RegisterClass::registerDecoded, this, [this](int reg, int value) { learned(reg, value); },
                Qt::DirectConnection);
}

Sampler::~Sampler()
{
    stop();
}

void Sampler::learned(int reg, int value)
{
    if (reg < 0 || reg >= static_cast<int>(RegisterClass::RegisterCount) || value < 0 || value > 0xFF)
        return;
    // The answer to our own read is taken once, whenever it is decoded:
    // the reader may have returned before the decoding thread gets here.
    if (takeOne(m_ownReads[static_cast<std::size_t>(reg)]))
        return;
    // The value is stored before its time, so a tick that sees the new time cannot pick up the
    // value from before it.
    m_learnedValue[static_cast<std::size_t>(reg)].store(value);
    m_learnedAt[static_cast<std::size_t>(reg)].store(ticks(Clock::now()));
}

bool Sampler::ownWait(std::chrono::milliseconds d)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    // The condition is checked under the mutex that stop() holds while setting the flag, so a stop
    // cannot slip in between the check and the sleep.
    m_wake.wait_for(lock, d, [this] { return m_stop.load(); });
    return !m_stop.load();
}

Sampler::End Sampler::run(const std::vector<V>& regs, int intervalMs, const SampleSink& sink, const Wait& wait)
{
    m_stop.store(false);
    m_samples.store(0);
    m_read.store(0);
    m_fromMirror.store(0);
    {
        std::lock_guard<std::mutex> guard(m_rateMutex);
        m_recent.clear();
        m_error.clear();
    }
    const auto interval = std::chrono::milliseconds(std::clamp(intervalMs, kMinIntervalMs, kMaxIntervalMs));
    const Clock::time_point start = Clock::now();
    Clock::time_point due = start;
    // One interval back, so a value learned just before the start already serves the first tick.
    Clock::time_point previous = start - interval;

    for (;;) {
        const auto now = Clock::now();
        if (due > now) {
            // Rounded up, because cutting 0.4 ms down to 0 would make the loop spin until the tick
            // is due.
            const auto d = std::chrono::ceil<std::chrono::milliseconds>(due - now);
            if (!(wait ? wait(d) : ownWait(d)))
                return End::Stopped;
            continue; // a wait may end early
        }
        if (m_stop.load())
            return End::Stopped;

        // Learned from another request since the previous tick: taken as it is.
        RecorderSample sample;
        std::vector<V> toRead;
        for (V reg : regs) {
            const auto i = static_cast<std::size_t>(reg);
            // A register listed twice and already filled from the mirror is not counted again.
            if (sample.has(reg))
                continue;
            if (m_learnedAt[i].load() > ticks(previous)) {
                sample.setReg(reg, m_learnedValue[i].load());
                m_fromMirror.fetch_add(1);
            } else if (std::find(toRead.begin(), toRead.end(), reg) == toRead.end()) {
                toRead.push_back(reg);
            }
        }
        // Set before the read, so that a value another request brings in during a slow read still
        // counts as new at the next tick.
        previous = Clock::now();
        if (!toRead.empty()) {
            // Counted before the request goes out, since an answer may be decoded before read()
            // returns, and learned() would then take it for another request's.
            for (V reg : toRead)
                m_ownReads[static_cast<std::size_t>(reg)].fetch_add(1);
            const RegisterReader::Result r = m_reader.read(toRead);
            if (r.interrupted)
                return End::Stopped;
            if (r.linkLost)
                return End::LinkLost;
            if (!r.error.isEmpty()) {
                std::lock_guard<std::mutex> guard(m_rateMutex);
                m_error = r.error;
                return End::Failed;
            }
            for (std::size_t k = 0; k < toRead.size(); ++k) {
                // A short list counts as no answer for the registers at its end, which stay -1 in
                // the sample.
                if (k < r.values.size() && r.values[k]) {
                    sample.setReg(toRead[k], *r.values[k]);
                    m_read.fetch_add(1);
                } else {
                    takeOne(m_ownReads[static_cast<std::size_t>(toRead[k])]); // no answer to wait for
                }
            }
        }
        // Taken after the read, so the time is that of the complete sample and not of the tick.
        sample.time = std::chrono::duration<double>(Clock::now() - start).count();
        m_samples.fetch_add(1);
        {
            std::lock_guard<std::mutex> guard(m_rateMutex);
            m_recent.push_back(sample.time);
            // At least two samples stay whatever their distance, so a 10 s interval still yields a
            // rate of 0.1 per second.
            while (m_recent.size() > 2 && m_recent.back() - m_recent.front() > 2.0)
                m_recent.pop_front();
        }
        // A stop that arrived during the read drops this sample, though it is already counted in
        // m_samples.
        if (m_stop.load() || !sink(sample))
            return End::Stopped;

        // Steady ticks; a read that overran by more than an interval starts
        // the count again instead of firing the missed ticks at once.
        due += interval;
        // At 100 ms, a first tick that took 150 ms is followed at once by the next, which is then
        // due at 200 ms again. One that took 250 ms moves the whole schedule to start from 250 ms.
        if (Clock::now() > due + interval)
            due = Clock::now();
    }
}

bool Sampler::start(const std::vector<V>& regs, int intervalMs, SampleSink sink)
{
    if (m_thread.running())
        return false;
    m_stop.store(false);
    // The thread gets its own copies of the registers and the sink, as the caller's may be gone
    // before it ends.
    return m_thread.start([this, regs, intervalMs, sink = std::move(sink)] {
        // Waits on the worker thread instead of ownWait(), and looks at m_stop as well.
        const End end = run(regs, intervalMs, sink, [this](std::chrono::milliseconds d) {
            return m_thread.waitFor(d) && !m_stop.load();
        });
        emit ended(static_cast<int>(end), lastError());
    });
}

void Sampler::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        // Set under the mutex for ownWait(); the notify wakes a run() on another thread, and
        // m_thread.stop() ends one begun by start().
        m_stop.store(true);
    }
    m_wake.notify_all();
    m_thread.stop();
}

double Sampler::achievedRate() const
{
    std::lock_guard<std::mutex> guard(m_rateMutex);
    if (m_recent.size() < 2)
        return 0;
    const double span = m_recent.back() - m_recent.front();
    // Counts gaps, not samples: 21 samples across 2 s are 20 gaps, so 10 per second.
    return span > 0 ? static_cast<double>(m_recent.size() - 1) / span : 0;
}

QString Sampler::lastError() const
{
    std::lock_guard<std::mutex> guard(m_rateMutex);
    return m_error;
}
