#pragma once
// Decides which samples a recording keeps: with a start condition it waits,
// keeping the last `pre` samples, and on the first sample that meets it
// passes those and that sample on; it then passes every sample until the
// stop condition holds (that sample is the last kept) or the duration since
// the first kept sample has passed. Without a start condition it keeps from
// the first sample.
//
// With the sampling interval i known, a duration d keeps the samples due at
// 0, i, 2i, ... while that time is at most d (1e-9 s of tolerance): when the
// sampler keeps up, floor(d/i + 1e-9) + 1 of them, and the recording ends
// with the last one instead of an interval later. A sample that comes late
// counts as the tick nearest to when it came, so a sampler that falls
// behind still ends after d.

#include <deque>
#include <optional>
#include <vector>

#include "recorder/recorder_sample.h"
#include "recorder/signal_condition.h"

class TriggerGate {
public:
    enum class State { Waiting, Recording, Ended };

    struct Settings {
        std::optional<SignalCondition> start;
        int pre = 0;                      // samples before the trigger
        std::optional<SignalCondition> stop;
        std::optional<double> duration;  // seconds from the first kept sample
        int intervalMs = 0;               // the sampling interval; 0: unknown
    };

    explicit TriggerGate(Settings settings);

    // The samples to keep now, in order (none while waiting or once ended).
    std::vector<RecorderSample> feed(const RecorderSample& sample);

    State state() const { return m_state; }
    // Time of the sample that met the start condition (or of the first kept one).
    std::optional<double> triggerTime() const { return m_triggerTime; }
    // Why the recording ended: "stop condition MDCR2.SHORT==0", "duration 10 s".
    const QString& endReason() const { return m_endReason; }

private:
    static bool meets(const SignalCondition& c, const RecorderSample& s);

    Settings m_settings;
    State m_state;
    std::deque<RecorderSample> m_pre;
    std::optional<double> m_triggerTime;
    long long m_keptSinceTrigger = 0; // samples kept from the trigger on
    QString m_endReason;
};
