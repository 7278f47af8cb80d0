#pragma once
// A recording written as CSV: the header "time_s,<name>,..." first (so
// spreadsheets, csv readers and pandas take it as the column names), then
// one line per sample with decimal values. On request a comment line
//   # BKL520 on /dev/ttyACM0, started 2026-12-16T12:36:47+01:00
// comes before the header. What a reader needs to know about the recording
// (chip, firmware, port, start, interval, columns, trigger, duration and
// the number of samples) goes beside a file in "<file>.json", one JSON
// object, written at the start and again with the count when it ends.
// Each line goes to the file in one write() as soon as it is made,
// with no buffer of our own, so a crash or an unplugged board loses at most
// the line being written. A line the disk has no room for is cut off again
// (the file keeps whole lines) and the recording refuses further lines.
// Only regular files are written (the CSV and its sidecar alike): an
// existing FIFO, device node or folder is refused and left as it is.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "recorder/recorder_sample.h"
#include "model/signal_names.h"

// What the sidecar tells about a recording besides its columns.
struct RecordingInfo {
    QString chip;     // "BKL520"
    QString firmware; // the controller board's, "1.4.2"
    QString port;
    QDateTime started;
    int intervalMs = 0;
    QString trigger;  // the start condition's text; empty: none
    int preSamples = 0;
    std::optional<double> duration; // seconds
};

class CsvRecording {
public:
    CsvRecording() = default;
    ~CsvRecording();
    CsvRecording(const CsvRecording&) = delete;
    CsvRecording& operator=(const CsvRecording&) = delete;

    // Why the path cannot be written, or empty: it exists and is not a
    // regular file (after symbolic links), or its folder does not exist.
    static QString checkPath(const QString& path);
    // The same for a recording's file and its sidecar.
    static QString checkRecordingPath(const QString& path);
    static QString sidecarPath(const QString& path) { return path + QStringLiteral(".json"); }

    // Creates or empties the file and its sidecar. False with error() set;
    // nothing is touched when either path names anything but a regular file.
    bool open(const QString& path);
    // Writes to a descriptor the caller owns (standard output); no sidecar.
    void attach(int fd);
    // Brings the sidecar's sample count up to date (once) and closes.
    void close();
    // Writes the sidecar's final count now; false (with error() set when
    // none was) if it could not be written.
    bool finish();
    bool isOpen() const { return m_fd >= 0; }

    // The header line (after the comment line when asked for), then the
    // sidecar of a file opened by open().
    bool writeHeader(const std::vector<SignalRef>& columns, const RecordingInfo& info, bool commentLine = false);
    bool writeSample(const RecorderSample& sample);

    // Set once a write failed; no further line is written.
    const QString& error() const { return m_error; }
    long long samplesWritten() const { return m_samples; }
    const QString& path() const { return m_path; }
    bool hasSidecar() const { return m_sidecarFd >= 0; }

    static QString firstLine(const QString& chip, const QString& port, const QDateTime& started);
    static QString headerLine(const std::vector<SignalRef>& columns);
    static QString sampleLine(const RecorderSample& sample, const std::vector<SignalRef>& columns);
    // The sidecar's text: one JSON object and a line end.
    static QByteArray sidecarText(const RecordingInfo& info, const std::vector<SignalRef>& columns,
                                  std::optional<long long> samples);

private:
    bool writeLine(const QString& line);
    bool writeSidecar();

    int m_fd = -1;
    int m_sidecarFd = -1;
    bool m_sidecarDone = false;
    RecordingInfo m_info;
    bool m_owned = false;
    bool m_regular = false;
    long long m_offset = 0; // the end of the last whole line
    long long m_samples = 0;
    std::vector<SignalRef> m_columns;
    QString m_path;
    QString m_error;
};
