/*
 * Derives the path of a port's socket from the port's name and prepares the folder that holds it.
 * Different spellings of one port, such as a link and its target, must reach the same name, so the
 * port is brought to one form before its slashes are replaced. The folder check is separate and
 * reports a problem as text, with an empty string for success.
 */
#include "api/endpoint_path.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "session/port_list.h"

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
    // A network port: "rfc2217://Host:2000?timeout=1" is "rfc2217-host-2000",
    // "socket://[::1]:2000" is "socket-::1-2000"; the options choose nothing
    // about which port it is.
    const int scheme = port.indexOf(QLatin1String("://"));
    // Greater than 0 rules out both a missing "://" (-1) and an empty scheme (0).
    if (scheme > 0 && isNetworkPort(port)) {
        QString address = port.mid(scheme + 3).section(QLatin1Char('?'), 0, 0).toLower();
        address.remove(QLatin1Char('[')).remove(QLatin1Char(']')).replace(QLatin1Char('/'), QLatin1Char('-'));
        // The last colon is the one before the TCP port; the earlier ones in "::1:2000" belong to
        // the address and stay.
        const int colon = address.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0)
            address[colon] = QLatin1Char('-');
        return port.left(scheme).toLower() + QLatin1Char('-') + address;
    }
    // canonicalFilePath resolves every link (/dev/serial/by-id/..., /dev/bkl52x-board);
    // a port that does not exist keeps the path as given.
    QString path = QFileInfo(port).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QDir(port).absolutePath());
    const QString dev = QStringLiteral("/dev/");
    // "/dev/pts/3" becomes "pts/3" here and "pts-3" below; "/home/x/pty" keeps its path and ends
    // as "home-x-pty".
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
    // A folder that exists already is no error here; whatever has that name is examined next.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot make %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("cannot examine %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (st.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    // Mode 0755 leaves 055 under the mask, so it is narrowed to 0700; a folder already closed to
    // others is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("%1 is open to other users").arg(folder);
    return {};
}

} // namespace endpoint
