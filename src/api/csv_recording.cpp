/*
 * Writes rows of text to a descriptor that is either opened here by path or lent by the caller,
 * and remembers where the last complete row ends so that a partial one can be cut off. open() or
 * attach() comes first, then writeHeader(), which stores the columns that later writeSample()
 * calls follow. Rows pass through writeLine(), which holds the failure handling. The first write
 * failure stays in m_error and blocks further rows until open() or attach() starts a new
 * recording.
 */
#include "api/csv_recording.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/file_target.h"

namespace {

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

} // namespace

CsvRecording::~CsvRecording()
{
    close();
}

// An empty result means the path may be used. A path where nothing exists yet passes if its folder
// does, since open() creates the file.
QString CsvRecording::checkPath(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no output file named");
    const filetarget::Target target = filetarget::examine(path);
    if (target.kind == filetarget::Target::Kind::NotRegular)
        return QStringLiteral("%1 is %2; recordings are written only to regular files").arg(path, target.kindText());
    if (target.kind == filetarget::Target::Kind::RegularFile)
        return QString();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("%1: the folder %2 does not exist").arg(path, folder);
    return QString();
}

bool CsvRecording::open(const QString& path)
{
    close();
    m_path = path;
    m_error = checkPath(path);
    if (!m_error.isEmpty())
        return false;
    // Opened without truncating and without waiting (a FIFO put there since
    // the check must not block us), then checked again on the descriptor:
    // only a regular file is emptied.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_error = QStringLiteral("%1 is %2; recordings are written only to regular files").arg(path, filetarget::kindText(st.st_mode));
        return false;
    }
    if (::ftruncate(fd, 0) != 0) {
        // The message is built before the close, which could overwrite errno.
        m_error = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set only once the checks have passed, so isOpen() stays false after each failure above.
    m_fd = fd;
    m_owned = true;
    m_regular = true;
    m_offset = 0;
    m_samples = 0;
    return true;
}

void CsvRecording::attach(int fd)
{
    close();
    m_fd = fd;
    m_owned = false;
    struct stat st {};
    m_regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Starts at the current position, not at 0: if 100 bytes already went through this descriptor,
    // a failed first line is cut back to 100 and the earlier text survives.
    m_offset = m_regular ? static_cast<long long>(::lseek(fd, 0, SEEK_CUR)) : 0;
    m_samples = 0;
    m_error.clear();
    m_path = QStringLiteral("standard output");
}

// A lent descriptor is forgotten but left open. The error, path and sample count stay readable
// afterwards, and a second call does nothing.
void CsvRecording::close()
{
    if (m_fd >= 0 && m_owned)
        ::close(m_fd);
    m_fd = -1;
    m_owned = false;
}

QString CsvRecording::firstLine(const QString& chip, const QString& port, const QDateTime& started)
{
    // With the offset from UTC, so the time means the same anywhere.
    QDateTime t = started;
    // Qt omits the offset when it prints a local time as an ISO date. Fixing it keeps the clock
    // time and makes it appear: 12:36:47 with 3600 seconds prints as 12:36:47+01:00.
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
        const int v = sample.valueOf(c);
        // A negative value leaves its field empty, but the comma stays so that later columns do
        // not shift: time 1.5 with values 12, -1 and 0 gives "1.500,12,,0".
        if (v >= 0)
            line += QString::number(v);
    }
    return line;
}

bool CsvRecording::writeHeader(const QString& chip, const QString& port, const QDateTime& started,
                               const std::vector<SignalRef>& columns)
{
    // Kept so that sample rows have the same columns in the same order as the header.
    m_columns = columns;
    return writeLine(firstLine(chip, port, started)) && writeLine(headerLine(columns));
}

bool CsvRecording::writeSample(const RecorderSample& sample)
{
    if (!writeLine(sampleLine(sample, m_columns)))
        return false;
    // Counts whole sample rows only; the two header lines are not included.
    ++m_samples;
    return true;
}

bool CsvRecording::writeLine(const QString& text)
{
    // An earlier error is kept as it is, so the caller still sees the first cause.
    if (m_fd < 0 || !m_error.isEmpty()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the recording file is not open");
        return false;
    }
    const QByteArray line = text.toUtf8() + '\n';
    const char* p = line.constData();
    std::size_t left = static_cast<std::size_t>(line.size());
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // errno is saved before ftruncate() can change it. A write that takes nothing without an
        // error is treated as a full disk, which also keeps the loop from spinning.
        int e = n < 0 ? errno : ENOSPC;
        // A line cut short by a full disk or a file size limit is taken off
        // again: the file ends with the last whole line.
        if (m_regular && ::ftruncate(m_fd, m_offset) != 0)
            e = errno;
        m_error = e == ENOSPC || e == EFBIG || e == EDQUOT
                      ? QStringLiteral("%1: no room left (%2); the recording stopped after %3 samples")
                            .arg(m_path, errnoText(e))
                            .arg(m_samples)
                      : QStringLiteral("%1: %2; the recording stopped after %3 samples")
                            .arg(m_path, errnoText(e))
                            .arg(m_samples);
        return false;
    }
    // Moves on only after the whole line is out. With 120 here and 8 of 20 bytes written before a
    // failure, the file is cut back to 120.
    m_offset += line.size();
    return true;
}
