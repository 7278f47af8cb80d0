/*
 * Filters a stream of samples, one feed() at a time, moving from Waiting to Recording to Ended and
 * never back. Each call returns what is to be kept now, which can be several samples on the
 * trigger and is nothing once ended. The stop condition and the duration are checked on the
 * trigger sample too, so one call can both start and end the recording.
 */
#include "recorder/trigger_gate.h"

#include <algorithm>
#include <cmath>

TriggerGate::TriggerGate(Settings settings)
    : m_settings(std::move(settings)), m_state(m_settings.start ? State::Waiting : State::Recording)
{
    if (m_settings.pre < 0)
        m_settings.pre = 0;
}

// A negative value meets no condition, not even a != one.
bool TriggerGate::meets(const SignalCondition& c, const RecorderSample& s)
{
    const int v = s.valueOf(c.signal);
    return v >= 0 && c.holdsFor(v);
}

std::vector<RecorderSample> TriggerGate::feed(const RecorderSample& sample)
{
    std::vector<RecorderSample> out;
    switch (m_state) {
    case State::Ended:
        return out;
    case State::Waiting:
        if (!meets(*m_settings.start, sample)) {
            if (m_settings.pre > 0) {
                m_pre.push_back(sample);
                if (static_cast<int>(m_pre.size()) > m_settings.pre)
                    m_pre.pop_front();
            }
            return out;
        }
        out.assign(m_pre.begin(), m_pre.end());
        m_pre.clear();
        m_state = State::Recording;
        m_triggerTime = sample.time;
        break;
    case State::Recording:
        if (!m_triggerTime)
            m_triggerTime = sample.time;
        break;
    }

    // The trigger sample itself may already end it, by the stop condition.
    const double elapsed = sample.time - *m_triggerTime;
    bool lastByDuration = false;
    if (m_settings.duration && m_settings.intervalMs > 0) {
        const double interval = m_settings.intervalMs / 1000.0;
        // Without the tolerance, 0.3 s at 100 ms would give 2 ticks, as 0.3 / 0.1 falls just below
        // 3 in floating point.
        const long long ticks = static_cast<long long>(std::floor(*m_settings.duration / interval + 1e-9));
        // A sample stands for the time it was due unless it came a whole
        // interval late (then the sampler has skipped that time too), as the
        // Python client counts.
        const long long tick =
            std::max(m_keptSinceTrigger, static_cast<long long>(std::floor(elapsed / interval + 1e-9)));
        // With ticks at 3 and 100 ms, samples on time count as 0, 1, 2, 3 and the fourth is the
        // last; a second sample at 0.45 s counts as 4 and is dropped.
        if (tick > ticks) {
            m_state = State::Ended;
            m_endReason = QStringLiteral("duration %1 s").arg(*m_settings.duration);
            return out;
        }
        lastByDuration = tick == ticks;
    } else if (m_settings.duration && elapsed > *m_settings.duration) {
        m_state = State::Ended;
        m_endReason = QStringLiteral("duration %1 s").arg(*m_settings.duration);
        return out;
    }
    out.push_back(sample);
    ++m_keptSinceTrigger;
    // When both ends fall on this sample, the stop condition is the reason reported.
    if (m_settings.stop && meets(*m_settings.stop, sample)) {
        m_state = State::Ended;
        m_endReason = QStringLiteral("stop condition %1").arg(m_settings.stop->text);
    } else if (lastByDuration) {
        m_state = State::Ended;
        m_endReason = QStringLiteral("duration %1 s").arg(*m_settings.duration);
    }
    return out;
}
