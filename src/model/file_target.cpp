/*
 * Looks up a path with stat() and sorts the result into nothing, regular file, other kind or
 * unknown, keeping the mode or errno for the text functions to word later.
 */
#include "model/file_target.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace filetarget {

bool Target::isFolder() const
{
    return kind == Kind::NotRegular && S_ISDIR(mode);
}

QString Target::kindText() const
{
    return filetarget::kindText(mode);
}

QString Target::errorText() const
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Target examine(const QString& path)
{
    Target t;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // errno is saved at once, before another call can change it. ENOENT also covers a missing
        // parent folder or a dangling link, so those report Nothing too.
        t.error = errno;
        t.kind = t.error == ENOENT ? Target::Kind::Nothing : Target::Kind::Unknown;
        return t;
    }
    t.mode = st.st_mode;
    t.kind = S_ISREG(st.st_mode) ? Target::Kind::RegularFile : Target::Kind::NotRegular;
    return t;
}

QString kindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device node");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

} // namespace filetarget
