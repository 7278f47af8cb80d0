/*
 * Joins a sampler, an in-memory store and an optional CSV file. With start() each sample goes into
 * the store and then through feed() to the trigger gate, whose output is written; with run() it
 * goes to feed() alone. record() puts a file in place and closeFile() takes it out, on another
 * thread than the sampling one if need be, so the file, its gate, its end and the trigger's time
 * change under one mutex. setReader() has to come before start() or run().
 */
#include "recorder/recording.h"

#include <QDateTime>

#include <algorithm>

using V = RegisterClass::Value;

Recording::Recording(QObject* parent) : QObject(parent) {}

Recording::~Recording()
{
    // The sink running on the sampling thread uses the store, the file and the columns, which are
    // destroyed before m_sampler, so sampling must have ended by now.
    stop();
}

std::vector<V> Recording::registersFor(const std::vector<SignalRef>& columns, const TriggerGate::Settings& gate)
{
    std::vector<V> regs;
    // A linear search keeps the order of first use: two columns in one register and a stop
    // condition in another give two entries.
    const auto need = [&regs](V reg) {
        if (std::find(regs.begin(), regs.end(), reg) == regs.end())
            regs.push_back(reg);
    };
    for (const SignalRef& c : columns)
        need(c.reg);
    // The conditions' registers are read with the columns'.
    if (gate.start)
        need(gate.start->signal.reg);
    if (gate.stop)
        need(gate.stop->signal.reg);
    return regs;
}

QString Recording::firmwareText(int major, int feature, int minor)
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(feature).arg(minor);
}

void Recording::setReader(RegisterReader& reader, RegisterClass* mirror)
{
    // The old sampler is replaced below, so its thread must not be running any more.
    stop();
    m_sampler = std::make_unique<Sampler>(reader, mirror);
    connect(m_sampler.get(), &Sampler::ended, this, &Recording::ended, Qt::DirectConnection);
}

bool Recording::start(const std::vector<SignalRef>& columns, const std::vector<V>& regs, int intervalMs)
{
    // The sink reads m_columns without a lock, so the columns may change only while nothing
    // samples.
    if (!m_sampler || m_sampler->running())
        return false;
    m_columns = columns;
    m_regs = regs;
    clearSamples(static_cast<int>(columns.size()));
    return m_sampler->start(m_regs, intervalMs, [this](const RecorderSample& s) {
        std::vector<int> values;
        values.reserve(m_columns.size());
        for (const SignalRef& c : m_columns)
            values.push_back(s.valueOf(c));
        m_store.append(s.time, values);
        feed(s);
        return true; // the chart goes on after the file has ended
    });
}

Sampler::End Recording::run(const std::vector<V>& regs, int intervalMs, const Sampler::Wait& wait)
{
    if (!m_sampler)
        return Sampler::End::Stopped;
    m_regs = regs;
    // feed() decides when to go on, so a file that ends gives End::Stopped, and fileEnd() tells
    // why. With no file in place the first sample already ends the run.
    return m_sampler->run(m_regs, intervalMs, [this](const RecorderSample& s) { return feed(s); }, wait);
}

void Recording::stop()
{
    if (m_sampler)
        m_sampler->stop();
}

bool Recording::running() const
{
    return m_sampler && m_sampler->running();
}

void Recording::clearSamples(int signalCount)
{
    m_store.reset(signalCount);
    std::lock_guard<std::mutex> guard(m_fileMutex);
    m_triggerAt.reset();
}

std::optional<double> Recording::triggerTime() const
{
    std::lock_guard<std::mutex> guard(m_fileMutex);
    return m_triggerAt;
}

bool Recording::record(std::unique_ptr<CsvRecording> csv, const std::vector<SignalRef>& columns, const Board& board,
                       const TriggerGate::Settings& gate, bool commentLine, QString* error)
{
    RecordingInfo info;
    info.chip = board.chip;
    info.firmware = board.firmware;
    info.port = board.port;
    info.started = QDateTime::currentDateTime();
    info.intervalMs = gate.intervalMs;
    if (gate.start) {
        info.trigger = gate.start->text;
        info.preSamples = gate.pre;
    }
    info.duration = gate.duration;
    // The header is written before the file is handed over, so the sampling thread cannot write a
    // sample ahead of it and is not held up by the mutex meanwhile.
    if (!csv->writeHeader(columns, info, commentLine)) {
        *error = csv->error();
        return false;
    }
    // Gate, file and cleared end change together, so feed() never pairs the new file with the old
    // gate or the old end.
    std::lock_guard<std::mutex> guard(m_fileMutex);
    m_gate = std::make_unique<TriggerGate>(gate);
    m_csv = std::move(csv);
    m_fileEnd.reset();
    return true;
}

bool Recording::hasFile() const
{
    std::lock_guard<std::mutex> guard(m_fileMutex);
    return m_csv != nullptr;
}

long long Recording::samplesWritten() const
{
    std::lock_guard<std::mutex> guard(m_fileMutex);
    // Back to 0 once closeFile() has taken the file; Closed::samples then carries the count.
    return m_csv ? m_csv->samplesWritten() : 0;
}

std::optional<Recording::FileEnd> Recording::fileEnd() const
{
    std::lock_guard<std::mutex> guard(m_fileMutex);
    return m_fileEnd;
}

bool Recording::feed(const RecorderSample& sample)
{
    {
        std::lock_guard<std::mutex> guard(m_fileMutex);
        if (!m_csv || m_fileEnd)
            return false;
        // The state before feeding is kept so that the one sample that takes the gate out of
        // Waiting can be recognised below.
        const bool waiting = m_gate->state() == TriggerGate::State::Waiting;
        // One fed sample can release none or several, and the first failed write drops the rest of
        // them.
        for (const RecorderSample& k : m_gate->feed(sample))
            if (!m_csv->writeSample(k)) {
                m_fileEnd = FileEnd{m_csv->error(), true};
                break;
            }
        if (waiting && m_gate->state() != TriggerGate::State::Waiting)
            m_triggerAt = m_gate->triggerTime();
        // A failed write keeps its own reason even when the gate ended on the same sample.
        if (!m_fileEnd && m_gate->state() == TriggerGate::State::Ended)
            m_fileEnd = FileEnd{QStringLiteral("ended on the %1").arg(m_gate->endReason()), false};
        if (!m_fileEnd)
            return true;
    }
    // Emitted with the mutex released, since a directly connected slot that calls fileEnd() would
    // otherwise lock it twice. Later samples return early above, so a file gives this signal once.
    emit fileEnded();
    return false;
}

std::optional<Recording::Closed> Recording::closeFile()
{
    // The file is moved out under the lock and finished outside it; from then on feed() finds no
    // file, and a second call returns nullopt.
    std::unique_ptr<CsvRecording> csv;
    {
        std::lock_guard<std::mutex> guard(m_fileMutex);
        csv = std::move(m_csv);
        m_gate.reset();
        m_fileEnd.reset();
    }
    if (!csv)
        return std::nullopt;
    Closed c;
    c.path = csv->path();
    c.samples = csv->samplesWritten();
    // An earlier write error may already stand here. Comparing with it afterwards keeps that error
    // from being reported as the sidecar's.
    const QString before = csv->error();
    c.sidecarWritten = csv->finish();
    csv->close();
    c.error = csv->error();
    if (!c.sidecarWritten && c.error != before)
        c.sidecarError = c.error;
    return c;
}
