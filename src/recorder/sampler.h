#pragma once
// Samples registers at a steady interval: each tick reads the registers the
// signals need as one request through a RegisterReader (the endpoint's
// protocol in the window, the tool's own link in bkl52x-cli) and hands the
// sample on. A register whose value the mirror learned from another request
// (a page, the map, a client) since the previous tick is taken from the
// mirror instead of being read again.
//
// run() samples on the caller's thread; start() on a thread of its own.

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "recorder/recorder_sample.h"
#include "common/worker_thread.h"
#include "model/register_class.h"

// "Read these registers now", one whole request. Called on the sampling thread.
class RegisterReader {
public:
    struct Result {
        std::vector<std::optional<int>> values; // in the order asked; nullopt: no answer
        bool linkLost = false;
        bool interrupted = false;
        QString error;                          // a refused or failed request
    };
    virtual ~RegisterReader() = default;
    virtual Result read(const std::vector<RegisterClass::Value>& regs) = 0;
};

class Sampler : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 10;
    static constexpr int kMaxIntervalMs = 10000;
    static constexpr int kDefaultIntervalMs = 100;
    // Why an interval is refused, or empty.
    static QString intervalError(long long ms);

    enum class End { Stopped, LinkLost, Failed };
    // Called with each sample; returning false ends sampling (Stopped).
    using SampleSink = std::function<bool(const RecorderSample&)>;
    // Waits up to d; false when sampling is to stop. Default: the sampler's own wait.
    using Wait = std::function<bool(std::chrono::milliseconds)>;

    // mirror: where other requests' values are learned from (may be null).
    explicit Sampler(RegisterReader& reader, RegisterClass* mirror = nullptr, QObject* parent = nullptr);
    ~Sampler() override;

    // Samples until the sink says no, stop() is called, the wait says no, or
    // the link is lost. The registers are read in the order given.
    End run(const std::vector<RegisterClass::Value>& regs, int intervalMs, const SampleSink& sink,
            const Wait& wait = {});

    // The same on the sampler's thread; ended() is emitted (from that thread)
    // when it ends. Returns false while one runs.
    bool start(const std::vector<RegisterClass::Value>& regs, int intervalMs, SampleSink sink);
    // Ends sampling and joins the thread; no sample is handed on after it returns.
    void stop();
    bool running() const { return m_thread.running(); }

    // Samples per second over the last samples (up to the last 2 s).
    double achievedRate() const;
    long long samplesTaken() const { return m_samples.load(); }
    long long registersRead() const { return m_read.load(); }
    long long registersFromMirror() const { return m_fromMirror.load(); }
    // The error of the request that ended sampling with Failed.
    QString lastError() const;

signals:
    void ended(int end, const QString& error); // an End

private:
    void learned(int reg, int value); // on the decoding thread
    bool ownWait(std::chrono::milliseconds d);

    RegisterReader& m_reader;
    WorkerThread m_thread{"sampler"};

    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};

    // What the mirror learned: steady-clock ticks (0 never) and value.
    std::array<std::atomic<std::int64_t>, RegisterClass::RegisterCount> m_learnedAt;
    std::array<std::atomic<int>, RegisterClass::RegisterCount> m_learnedValue;
    // Per register, how many of our own reads' answers are not decoded yet.
    // Counted, not flagged: the reader may return (its own slot saw the
    // answer) before this sampler's slot runs, so the next tick's read can go
    // out while the previous answer still waits to be taken here.
    std::array<std::atomic<int>, RegisterClass::RegisterCount> m_ownReads;

    std::atomic<long long> m_samples{0};
    std::atomic<long long> m_read{0};
    std::atomic<long long> m_fromMirror{0};
    mutable std::mutex m_rateMutex;
    std::deque<double> m_recent; // sample times, seconds
    QString m_error;             // under m_rateMutex
};
