#pragma once
// One recording as the window's recorder and bkl52x-cli record both make it:
// the sampler reading the registers of the chosen signals at a steady
// interval, the samples kept for a chart, and, while a file is written, the
// trigger gate deciding which samples go to the CSV file and its sidecar.
// The callers keep their own controls, arguments and messages; what a
// recording does with a sample, how it starts a file and how it ends one is
// here once.
//
// start() samples on the sampler's thread and keeps every sample in the
// store; run() samples on the caller's thread for a file alone and returns
// when the file has ended. The file is fed on the sampling thread and ended
// on the caller's; one mutex keeps the two apart.

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/register_class.h"
#include "model/signal_names.h"
#include "recorder/csv_recording.h"
#include "recorder/sample_store.h"
#include "recorder/sampler.h"
#include "recorder/trigger_gate.h"

class Recording : public QObject {
    Q_OBJECT
public:
    // Where the samples come from may be given later (setReader); nothing
    // samples without it.
    explicit Recording(QObject* parent = nullptr);
    ~Recording() override;

    // The registers a tick reads for these columns and conditions: the
    // columns' in their order, then the conditions', each register once.
    static std::vector<RegisterClass::Value> registersFor(const std::vector<SignalRef>& columns,
                                                          const TriggerGate::Settings& gate);

    // Reads through reader from now on, learning from mirror what other
    // requests read (may be null). Not while sampling runs.
    void setReader(RegisterReader& reader, RegisterClass* mirror);

    // Samples on the sampler's thread, keeping each sample's columns in
    // store() (emptied first, the trigger's time forgotten) and handing it
    // to the file being written. False while sampling runs or without a reader.
    bool start(const std::vector<SignalRef>& columns, const std::vector<RegisterClass::Value>& regs, int intervalMs);
    // Samples on the caller's thread for the file alone, until it has ended,
    // wait says no or the link is lost.
    Sampler::End run(const std::vector<RegisterClass::Value>& regs, int intervalMs, const Sampler::Wait& wait = {});
    // Ends sampling; no sample is handed on after it returns.
    void stop();
    bool running() const;
    // The registers the running sampling reads.
    const std::vector<RegisterClass::Value>& registers() const { return m_regs; }
    // Null before setReader().
    const Sampler* sampler() const { return m_sampler.get(); }

    SampleStore& store() { return m_store; }
    const SampleStore& store() const { return m_store; }
    // Empties the store for that many signals and forgets the trigger's time.
    void clearSamples(int signalCount);
    // When the file's trigger met its condition, while sampling went on.
    std::optional<double> triggerTime() const;

    // What the board is, for the sidecar (and the comment line).
    struct Board {
        QString chip;
        QString firmware; // the controller board's, "1.4.2": firmwareText()
        QString port;
    };
    static QString firmwareText(int major, int feature, int minor);
    // Starts writing csv (opened or attached by the caller): the header
    // (after the comment line when asked) and the sidecar, whose start time
    // is now, then from the next sample those the gate keeps. False with
    // *error set, csv dropped, when the header could not be written.
    bool record(std::unique_ptr<CsvRecording> csv, const std::vector<SignalRef>& columns, const Board& board,
                const TriggerGate::Settings& gate, bool commentLine, QString* error);
    bool hasFile() const;
    long long samplesWritten() const;

    // Why the file ended on the sampling thread: "ended on the duration 10 s",
    // or the write that failed. Empty while it goes on or when none is written.
    struct FileEnd {
        QString why;
        bool failed = false;
    };
    std::optional<FileEnd> fileEnd() const;

    // What closing the file left.
    struct Closed {
        QString path;
        long long samples = 0;
        bool sidecarWritten = true; // its final count
        QString error;              // the file's, the sidecar's included
        QString sidecarError;       // set when the final count could not be written
    };
    // Takes the file away from sampling, writes the sidecar's final count
    // and closes it; nullopt when no file was being written.
    std::optional<Closed> closeFile();

signals:
    // Sampling ended by itself or by stop(): an End (from the sampler's thread).
    void ended(int end, const QString& error);
    // The file ended on the sampling thread: fileEnd() says why.
    void fileEnded();

private:
    // Hands a sample to the file (sampling thread); false once no file takes any.
    bool feed(const RecorderSample& sample);

    std::unique_ptr<Sampler> m_sampler;
    std::vector<SignalRef> m_columns; // of the running sampling, for the store
    std::vector<RegisterClass::Value> m_regs;
    SampleStore m_store;

    mutable std::mutex m_fileMutex; // guards what follows
    std::unique_ptr<CsvRecording> m_csv;
    std::unique_ptr<TriggerGate> m_gate;
    std::optional<FileEnd> m_fileEnd;
    std::optional<double> m_triggerAt;
};
