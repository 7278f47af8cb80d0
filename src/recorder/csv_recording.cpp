/*
 * Writes a recording as CSV text to a descriptor, with a JSON description kept beside it when the
 * recording was opened by path. open() or attach() sets the descriptor, writeHeader() then stores
 * the columns and the description, and writeSample() formats each sample by those stored columns,
 * so the header must come before the samples. All CSV text passes through writeLine(), which
 * tracks the end of the last whole line in m_offset. The first error is kept in m_error and blocks
 * later lines until the next open() or attach(). finish() or close() rewrites the JSON with the
 * final sample count.
 */
#include "recorder/csv_recording.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/json_value.h"
#include "model/file_target.h"

namespace {

// strerror() gives its text in the locale's encoding, hence the conversion from local 8-bit.
QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

QString notRegularText(const QString& path, const QString& kind)
{
    return QStringLiteral("%1 is %2; recordings are written only to regular files").arg(path, kind);
}

// Creates or empties a regular file. Opened without truncating and without
// waiting (a FIFO put there since the check must not block us), then
// checked again on the descriptor: only a regular file is emptied.
int openRegular(const QString& path, QString* error)
{
    // The system call takes bytes, so the name is converted to the encoding Qt uses for file
    // names.
    const QByteArray native = QFile::encodeName(path);
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting for one.
    // The flag is taken off again before the descriptor is returned, so later writes behave as
    // usual. O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one. The
    // mode applies to a newly created file, less the umask.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = notRegularText(path, filetarget::kindText(st.st_mode));
        return -1;
    }
    // The error text is built before close(), which could overwrite errno.
    if (::ftruncate(fd, 0) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Disk full, file size limit and quota used up: the errors that writeLine() and writeSidecar()
// report as "no room left".
bool noRoom(int e)
{
    return e == ENOSPC || e == EFBIG || e == EDQUOT;
}

} // namespace

CsvRecording::~CsvRecording()
{
    close();
}

// An empty result means the path is acceptable. An existing regular file passes at once; for a
// name not taken yet the folder must exist, and a bare "run.csv" is looked up in the current
// directory. The answer can be outdated by the time of the open, so openRegular() tests the
// descriptor again.
QString CsvRecording::checkPath(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no output file named");
    const filetarget::Target target = filetarget::examine(path);
    if (target.kind == filetarget::Target::Kind::NotRegular)
        return notRegularText(path, target.kindText());
    if (target.kind == filetarget::Target::Kind::RegularFile)
        return QString();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("%1: the folder %2 does not exist").arg(path, folder);
    return QString();
}

// For "run.csv" this tests "run.csv" and then "run.csv.json"; the first complaint is returned.
QString CsvRecording::checkRecordingPath(const QString& path)
{
    if (const QString e = checkPath(path); !e.isEmpty())
        return e;
    return checkPath(sidecarPath(path));
}

bool CsvRecording::open(const QString& path)
{
    close();
    m_path = path;
    // Assigning the result also clears an error left by the previous recording, which would
    // otherwise make writeLine() refuse every line.
    m_error = checkRecordingPath(path);
    if (!m_error.isEmpty())
        return false;
    // The sidecar first: a refused sidecar leaves the CSV untouched.
    const int sidecar = openRegular(sidecarPath(path), &m_error);
    if (sidecar < 0)
        return false;
    const int fd = openRegular(path, &m_error);
    if (fd < 0) {
        ::close(sidecar);
        return false;
    }
    m_sidecarFd = sidecar;
    m_sidecarDone = false;
    m_fd = fd;
    m_owned = true;
    m_regular = true;
    m_offset = 0;
    m_samples = 0;
    return true;
}

// The descriptor is borrowed: with m_owned false, close() forgets it without closing it. As
// close() has also reset m_sidecarFd, writeHeader() and finish() skip the sidecar. m_regular tells
// output redirected to a file from a pipe or terminal, which cannot be truncated after a partial
// line.
void CsvRecording::attach(int fd)
{
    close();
    m_fd = fd;
    m_owned = false;
    struct stat st {};
    m_regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    m_offset = m_regular ? static_cast<long long>(::lseek(fd, 0, SEEK_CUR)) : 0;
    m_samples = 0;
    m_error.clear();
    m_path = QStringLiteral("standard output");
}

bool CsvRecording::finish()
{
    if (m_sidecarFd < 0 || m_sidecarDone)
        return true;
    // Set before the write, so the close() that follows a finish() does not write the sidecar a
    // second time, even if the first attempt failed.
    m_sidecarDone = true;
    return writeSidecar();
}

void CsvRecording::close()
{
    // Must come first, as it writes through m_sidecarFd. m_error, m_samples and m_path are left in
    // place and can still be read after closing.
    finish();
    if (m_sidecarFd >= 0)
        ::close(m_sidecarFd);
    m_sidecarFd = -1;
    if (m_fd >= 0 && m_owned)
        ::close(m_fd);
    m_fd = -1;
    m_owned = false;
}

QString CsvRecording::firstLine(const QString& chip, const QString& port, const QDateTime& started)
{
    // With the offset from UTC, so the time means the same anywhere.
    QDateTime t = started;
    // Keeps the clock time but fixes the offset to it; Qt::ISODate adds no offset to a plain local
    // time.
    t.setOffsetFromUtc(started.offsetFromUtc());
    return QStringLiteral("# %1 on %2, started %3").arg(chip, port, t.toString(Qt::ISODate));
}

QString CsvRecording::headerLine(const std::vector<SignalRef>& columns)
{
    QString line = QStringLiteral("time_s");
    for (const SignalRef& c : columns)
        line += QLatin1Char(',') + c.name;
    return line;
}

QString CsvRecording::sampleLine(const RecorderSample& sample, const std::vector<SignalRef>& columns)
{
    QString line = QString::number(sample.time, 'f', 3);
    for (const SignalRef& c : columns) {
        line += QLatin1Char(',');
        // A negative value leaves its field empty but keeps the comma, so later columns stay
        // aligned: time 1.5 with values 812, -1 and 40 gives "1.500,812,,40".
        const int v = sample.valueOf(c);
        if (v >= 0)
            line += QString::number(v);
    }
    return line;
}

QByteArray CsvRecording::sidecarText(const RecordingInfo& info, const std::vector<SignalRef>& columns,
                                     std::optional<long long> samples)
{
    // Members in a fixed order (chip first, the count last).
    const auto text = [](const QString& s) { return json::Value(s.toStdString()); };
    // With the offset written out (+00:00 rather than Z), as every ISO 8601
    // reader takes it.
    const int offset = info.started.offsetFromUtc();
    // The sign is written separately and the digits come from the absolute value. An offset of
    // -12600 seconds gives 12600 / 3600 = 3 hours and 1800 / 60 = 30 minutes, so "-03:30".
    const QString started = info.started.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                            QStringLiteral("%1%2:%3")
                                .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                                .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    json::Value names = json::Value::array();
    names.append(text(QStringLiteral("time_s")));
    for (const SignalRef& c : columns)
        names.append(text(c.name));
    json::Value o = json::Value::object();
    o.insert("chip", text(info.chip));
    o.insert("firmware", text(info.firmware));
    o.insert("port", text(info.port));
    o.insert("started", text(started));
    o.insert("interval_ms", info.intervalMs);
    o.insert("columns", std::move(names));
    // A missing trigger, duration or count still gets its key, with a default json::Value, so the
    // set of members is the same for every recording.
    o.insert("trigger", info.trigger.isEmpty() ? json::Value() : text(info.trigger));
    o.insert("pre_samples", info.preSamples);
    o.insert("duration_s", info.duration ? json::Value::number(QString::number(*info.duration, 'g', 12).toStdString())
                                         : json::Value());
    o.insert("samples", samples ? json::Value(*samples) : json::Value());
    return QByteArray::fromStdString(o.dump()) + '\n';
}

bool CsvRecording::writeHeader(const std::vector<SignalRef>& columns, const RecordingInfo& info, bool commentLine)
{
    m_columns = columns;
    m_info = info;
    if (commentLine && !writeLine(firstLine(info.chip, info.port, info.started)))
        return false;
    if (!writeLine(headerLine(columns)))
        return false;
    // The count is still 0 in this first version. A program that dies during the recording thus
    // leaves a sidecar that describes the columns.
    return m_sidecarFd < 0 || writeSidecar();
}

bool CsvRecording::writeSidecar()
{
    // Written whole each time, on the descriptor opened with the CSV: the
    // name is not looked up again.
    const QByteArray text = sidecarText(m_info, m_columns, m_samples);
    const QString path = sidecarPath(m_path);
    int e = 0;
    if (::ftruncate(m_sidecarFd, 0) != 0) {
        e = errno;
    } else {
        long long done = 0;
        while (done < text.size()) {
            // pwrite() takes its position from done, so the descriptor's own file position does
            // not matter on a rewrite. If 300 of 500 bytes are taken, the next round writes 200 at
            // position 300.
            const ssize_t n = ::pwrite(m_sidecarFd, text.constData() + done, static_cast<std::size_t>(text.size() - done), done);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            e = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    if (e == 0)
        return true;
    // A sidecar cut short is no JSON: none is better.
    const int emptied = ::ftruncate(m_sidecarFd, 0);
    static_cast<void>(emptied);
    // An earlier failure of the CSV itself stays the reported reason. Setting m_error here also
    // makes writeLine() refuse further samples.
    if (m_error.isEmpty())
        m_error = noRoom(e) ? QStringLiteral("%1: no room left (%2)").arg(path, errnoText(e))
                            : QStringLiteral("%1: %2").arg(path, errnoText(e));
    return false;
}

bool CsvRecording::writeSample(const RecorderSample& sample)
{
    if (!writeLine(sampleLine(sample, m_columns)))
        return false;
    // Counted after the whole line is out, so the number in error messages and in the sidecar
    // matches the complete sample lines.
    ++m_samples;
    return true;
}

bool CsvRecording::writeLine(const QString& text)
{
    if (m_fd < 0 || !m_error.isEmpty()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the recording file is not open");
        return false;
    }
    const QByteArray line = text.toUtf8() + '\n';
    const char* p = line.constData();
    std::size_t left = static_cast<std::size_t>(line.size());
    // write() may take part of the line; the rest is tried again, also after a signal. A result of
    // 0 is treated as a full disk, so the loop cannot spin.
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        int e = n < 0 ? errno : ENOSPC;
        // A line cut short by a full disk or a file size limit is taken off
        // again: the file ends with the last whole line.
        if (m_regular && ::ftruncate(m_fd, m_offset) != 0)
            e = errno;
        m_error = noRoom(e)
                      ? QStringLiteral("%1: no room left (%2); the recording stopped after %3 samples")
                            .arg(m_path, errnoText(e))
                            .arg(m_samples)
                      : QStringLiteral("%1: %2; the recording stopped after %3 samples")
                            .arg(m_path, errnoText(e))
                            .arg(m_samples);
        return false;
    }
    // Moves on after a complete line. With m_offset at 1000 and a 20-byte line that fails after 12
    // bytes, the file is cut from 1012 back to 1000.
    m_offset += line.size();
    return true;
}
