#pragma once
// A recording written as CSV: the line
//   # BKL520 on /dev/ttyACM0, started 2026-12-16T12:36:47+01:00
// then the header "time_s,<name>,..." and one line per sample with decimal
// values. Each line goes to the file in one write() as soon as it is made,
// with no buffer of our own, so a crash or an unplugged board loses at most
// the line being written. A line the disk has no room for is cut off again
// (the file keeps whole lines) and the recording refuses further lines.
// Only regular files are written: an existing FIFO, device node or folder
// is refused and left as it is.

#include <QDateTime>
#include <QString>

#include <vector>

#include "api/recorder_sample.h"
#include "model/signal_names.h"

class CsvRecording {
public:
    CsvRecording() = default;
    ~CsvRecording();
    CsvRecording(const CsvRecording&) = delete;
    CsvRecording& operator=(const CsvRecording&) = delete;

    // Why the path cannot be written, or empty: it exists and is not a
    // regular file (after symbolic links), or its folder does not exist.
    static QString checkPath(const QString& path);

    // Creates or empties the file. False with error() set; nothing is touched
    // when the path names anything but a regular file.
    bool open(const QString& path);
    // Writes to a descriptor the caller owns (standard output).
    void attach(int fd);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // The two first lines. chip: "BKL520"; port: the port's name.
    bool writeHeader(const QString& chip, const QString& port, const QDateTime& started,
                     const std::vector<SignalRef>& columns);
    bool writeSample(const RecorderSample& sample);

    // Set once a write failed; no further line is written.
    const QString& error() const { return m_error; }
    long long samplesWritten() const { return m_samples; }
    const QString& path() const { return m_path; }

    static QString firstLine(const QString& chip, const QString& port, const QDateTime& started);
    static QString headerLine(const std::vector<SignalRef>& columns);
    static QString sampleLine(const RecorderSample& sample, const std::vector<SignalRef>& columns);

private:
    bool writeLine(const QString& line);

    int m_fd = -1;
    bool m_owned = false;
    bool m_regular = false;
    long long m_offset = 0; // the end of the last whole line
    long long m_samples = 0;
    std::vector<SignalRef> m_columns;
    QString m_path;
    QString m_error;
};
