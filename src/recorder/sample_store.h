#pragma once
// The samples a recorder window keeps for its chart: one time and one byte
// per signal each, so an hour at 10 ms with four signals stays a few MiB.
// Appended on the sampling thread, read on the GUI thread. A view takes a
// span of time thinned to at most a given number of points per signal,
// keeping each bucket's lowest and highest value so no spike is lost.

#include <QPointF>
#include <QVector>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class SampleStore {
public:
    explicit SampleStore(int signalCount = 0) { reset(signalCount); }

    void reset(int signalCount);
    // values: one per signal, -1 where the sample has none (kept as a gap).
    void append(double time, const std::vector<int>& values);

    int signalCount() const;
    std::size_t size() const;
    std::optional<double> firstTime() const;
    std::optional<double> lastTime() const;
    // The sample nearest to time t: its time and values.
    std::optional<std::pair<double, std::vector<int>>> nearest(double t) const;

    // The points of one signal between t0 and t1, at most maxPoints of them
    // (about; each bucket gives its first, lowest and highest values). steps:
    // each value holds until the next sample, as a field's level does.
    QVector<QPointF> points(int signal, double t0, double t1, int maxPoints, bool steps) const;
    // Lowest and highest value of a signal between t0 and t1.
    std::optional<std::pair<int, int>> range(int signal, double t0, double t1) const;

    // Bytes the store holds (its capacity), for the memory figures.
    std::size_t bytesHeld() const;

private:
    std::size_t indexAtOrAfter(double t) const; // under m_mutex

    mutable std::mutex m_mutex;
    int m_signals = 0;
    std::vector<float> m_times;
    std::vector<std::uint8_t> m_values; // sample-major: m_signals bytes a sample
    std::vector<std::uint8_t> m_missing; // same layout; 1 where there is no value
    bool m_anyMissing = false;
};
