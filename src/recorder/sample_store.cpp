/*
 * Keeps samples in flat arrays, one float time per sample and one byte per signal, and answers a
 * chart's queries from them. Row i of the values starts at i * m_signals, and a parallel array of
 * missing marks exists only after the first gap. Time queries use a binary search, so samples have
 * to be appended in ascending time. The public methods take the mutex once for their whole work,
 * which gives each answer a consistent view while another thread appends.
 */
#include "recorder/sample_store.h"

#include <algorithm>

void SampleStore::reset(int signalCount)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signals = std::max(0, signalCount);
    m_times.clear();
    m_values.clear();
    m_missing.clear();
    // clear() keeps the capacity, so the memory of a long recording is asked back here.
    m_times.shrink_to_fit();
    m_values.shrink_to_fit();
    m_missing.shrink_to_fit();
    m_anyMissing = false;
}

void SampleStore::append(double time, const std::vector<int>& values)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A float is fine enough for a chart: after an hour, at 3600 s, neighbouring floats are about
    // 0.00024 s apart.
    m_times.push_back(static_cast<float>(time));
    bool missing = false;
    for (int i = 0; i < m_signals; ++i) {
        // Each sample must add exactly m_signals bytes or later rows would shift, so a short list
        // is filled up with -1 and surplus values are ignored.
        const int v = i < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(i)] : -1;
        // A byte has no room for -1, so a missing value is stored as 0 and told from a real 0 by
        // its mark. Values above 255 become 255.
        m_values.push_back(static_cast<std::uint8_t>(v < 0 ? 0 : std::min(v, 255)));
        missing = missing || v < 0;
    }
    // The missing marks are kept only once a value has been missing.
    if (missing && !m_anyMissing) {
        m_anyMissing = true;
        // Marks every earlier sample as present. This sample's bytes are already in m_values, so
        // they are left out of the count: the third sample of 4 signals finds 12 bytes and fills
        // in 8 marks, and the loop below adds its own 4.
        m_missing.assign(m_values.size() - static_cast<std::size_t>(m_signals), 0);
    }
    if (m_anyMissing)
        for (int i = 0; i < m_signals; ++i) {
            const int v = i < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(i)] : -1;
            m_missing.push_back(v < 0 ? 1 : 0);
        }
}

int SampleStore::signalCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_signals;
}

std::size_t SampleStore::size() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_times.size();
}

std::optional<double> SampleStore::firstTime() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_times.empty())
        return std::nullopt;
    return m_times.front();
}

std::optional<double> SampleStore::lastTime() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_times.empty())
        return std::nullopt;
    return m_times.back();
}

std::size_t SampleStore::indexAtOrAfter(double t) const
{
    // Takes no lock, as the callers hold the mutex and it is not recursive. t is narrowed to float
    // like the stored times, so a time that was appended finds its own sample. Returns size() when
    // all samples are earlier.
    return static_cast<std::size_t>(std::lower_bound(m_times.begin(), m_times.end(), static_cast<float>(t)) -
                                    m_times.begin());
}

std::optional<std::pair<double, std::vector<int>>> SampleStore::nearest(double t) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_times.empty())
        return std::nullopt;
    std::size_t i = indexAtOrAfter(t);
    // Steps back when t lies after the last sample or closer to the one before: with samples at
    // 1.0 and 2.0, 1.4 gives the first and 1.6 the second. At equal distance the later one is
    // taken.
    if (i == m_times.size() || (i > 0 && t - m_times[i - 1] < m_times[i] - t))
        i = i == 0 ? 0 : i - 1;
    std::vector<int> values;
    for (int s = 0; s < m_signals; ++s) {
        const std::size_t k = i * static_cast<std::size_t>(m_signals) + static_cast<std::size_t>(s);
        values.push_back(m_anyMissing && m_missing[k] ? -1 : m_values[k]);
    }
    return std::make_pair(static_cast<double>(m_times[i]), values);
}

QVector<QPointF> SampleStore::points(int signal, double t0, double t1, int maxPoints, bool steps) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    QVector<QPointF> out;
    if (signal < 0 || signal >= m_signals || m_times.empty() || t1 < t0)
        return out;
    const std::size_t n = static_cast<std::size_t>(m_signals);
    // One sample before the span, so the line enters it from the left edge.
    std::size_t begin = indexAtOrAfter(t0);
    if (begin > 0)
        --begin;
    // end is exclusive, so this takes in the first sample at or after t1 and the line leaves the
    // span at the right edge.
    std::size_t end = indexAtOrAfter(t1);
    if (end < m_times.size())
        ++end;
    const auto valueAt = [&](std::size_t i) { return m_values[i * n + static_cast<std::size_t>(signal)]; };
    const auto missingAt = [&](std::size_t i) { return m_anyMissing && m_missing[i * n + static_cast<std::size_t>(signal)]; };

    const std::size_t count = end - begin;
    // A bucket gives up to three picks, and with steps each pick can become two points, hence 3 or
    // 6 points a bucket.
    const std::size_t buckets = static_cast<std::size_t>(std::max(1, maxPoints / (steps ? 6 : 3)));
    // Rounded up so the buckets cover the whole span: 10000 samples at 1000 points without steps
    // make 333 buckets of up to 31 samples.
    const std::size_t perBucket = std::max<std::size_t>(1, (count + buckets - 1) / buckets);
    out.reserve(static_cast<int>(std::min(count, buckets * 3) * (steps ? 2 : 1)) + 2);
    // Stored values are 0 or more, so -1 means nothing has been added yet and the first point gets
    // no corner.
    double lastY = -1;
    const auto add = [&](double x, double y) {
        // A change first carries the old level to the new time: 3 at 1 s and 7 at 2 s give (1,3),
        // (2,3), (2,7). An unchanged level needs no corner.
        if (steps && lastY >= 0 && y != lastY)
            out.append(QPointF(x, lastY));
        out.append(QPointF(x, y));
        lastY = y;
    };
    for (std::size_t b = begin; b < end; b += perBucket) {
        const std::size_t e = std::min(end, b + perBucket);
        if (perBucket == 1) {
            if (!missingAt(b))
                add(m_times[b], valueAt(b));
            continue;
        }
        // e lies outside the bucket, so it stands for "none found yet".
        std::size_t lo = e, hi = e, first = e;
        for (std::size_t i = b; i < e; ++i) {
            if (missingAt(i))
                continue;
            if (first == e)
                first = lo = hi = i;
            // Strict comparisons keep the earliest of equal values, so neither lo nor hi comes
            // before first.
            if (valueAt(i) < valueAt(lo))
                lo = i;
            if (valueAt(i) > valueAt(hi))
                hi = i;
        }
        if (first == e)
            continue;
        // In time order, so the line does not go back on itself.
        std::size_t picks[3] = {first, std::min(lo, hi), std::max(lo, hi)};
        std::size_t previous = e;
        for (std::size_t i : picks) {
            if (i == previous)
                continue;
            add(m_times[i], valueAt(i));
            previous = i;
        }
    }
    return out;
}

std::optional<std::pair<int, int>> SampleStore::range(int signal, double t0, double t1) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (signal < 0 || signal >= m_signals)
        return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(m_signals);
    std::optional<std::pair<int, int>> r;
    // Both ends count, and only samples inside the span, unlike points(). The result stays empty
    // when the span holds no present value.
    for (std::size_t i = indexAtOrAfter(t0); i < m_times.size() && m_times[i] <= t1; ++i) {
        if (m_anyMissing && m_missing[i * n + static_cast<std::size_t>(signal)])
            continue;
        const int v = m_values[i * n + static_cast<std::size_t>(signal)];
        if (!r)
            r = std::make_pair(v, v);
        r->first = std::min(r->first, v);
        r->second = std::max(r->second, v);
    }
    return r;
}

std::size_t SampleStore::bytesHeld() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Values and marks are one byte each, so their capacity is already in bytes.
    return m_times.capacity() * sizeof(float) + m_values.capacity() + m_missing.capacity();
}
