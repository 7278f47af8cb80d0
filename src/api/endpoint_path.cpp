#include "api/endpoint_path.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace endpoint {

QString socketFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/bkl52x");
    return QStringLiteral("/tmp/bkl52x-%1").arg(::getuid());
}

QString socketName(const QString& port)
{
    // canonicalFilePath resolves every link (/dev/serial/by-id/..., /dev/bkl52x-board);
    // a port that does not exist keeps the path as given.
    QString path = QFileInfo(port).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QDir(port).absolutePath());
    const QString dev = QStringLiteral("/dev/");
    if (path.startsWith(dev))
        path = path.mid(dev.size());
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    path.replace(QLatin1Char('/'), QLatin1Char('-'));
    return path;
}

QString socketPath(const QString& port)
{
    return socketFolder() + QLatin1Char('/') + socketName(port) + QStringLiteral(".sock");
}

QString prepareFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot make %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("cannot examine %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (st.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("%1 is open to other users").arg(folder);
    return {};
}

} // namespace endpoint
