/*
 * Locates the picture folder by testing candidate folders in order, and prepares pictures for the
 * screen. The search, the path lookup and the failure message share one test, so they agree on
 * what counts as found. No result is kept between calls, so each lookup asks the file system
 * again.
 */
#include "app/style/picture_paths.h"

#include "app/style/qt_compat.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kPictureFolder = QStringLiteral("GUI_Images");

bool holdsPictures(const QString& folder)
{
    // A missing path and a plain file of that name both give false; the folder's contents are not
    // looked at.
    return QFileInfo(QDir(folder).filePath(kPictureFolder)).isDir();
}

} // namespace

QStringList pictureFolderCandidates()
{
    QStringList folders{QStringLiteral(".")};
    // Before the application object exists there is no program folder to ask.
    if (QCoreApplication::instance()) {
        const QString program = QCoreApplication::applicationDirPath();
        // cleanPath resolves the ".." in the text alone: /opt/x/bin gives /opt/x/share/bkl52x,
        // whether or not that folder exists.
        folders << program << QDir::cleanPath(program + QStringLiteral("/../share/bkl52x"));
    }
    const QString installed = QStringLiteral(BKL52X_DATA_DIR);
    // A program run from its install prefix may already have this folder listed, and a second
    // entry would be named twice in the message.
    if (!folders.contains(installed))
        folders << installed;
    return folders;
}

QString findPictureFolder(const QStringList& candidates)
{
    for (const QString& folder : candidates) {
        if (holdsPictures(folder))
            return folder;
    }
    return {};
}

QString picturePath(const QString& relative)
{
    // The working folder is asked first on every call, so a program (or a
    // test) that changes its working folder finds the pictures there.
    if (holdsPictures(QStringLiteral(".")))
        return relative;
    const QString folder = findPictureFolder();
    if (folder.isEmpty())
        return relative;
    // The folder is the parent of GUI_Images, so relative keeps its GUI_Images/ prefix.
    return QDir(folder).filePath(relative);
}

QString missingPicturesMessage(const QStringList& candidates)
{
    if (!findPictureFolder(candidates).isEmpty())
        return {};
    QStringList looked;
    for (const QString& folder : candidates)
        looked << QDir::cleanPath(QDir(folder).absoluteFilePath(kPictureFolder));
    return QStringLiteral("Pictures not found: no %1 folder in %2").arg(kPictureFolder, looked.join(QStringLiteral(", ")));
}

QPixmap scaledForScreen(const QPixmap& picture, const QSize& box, qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // A 100 x 50 box at ratio 2 is filled with up to 200 x 100 device pixels; setting the ratio
    // afterwards brings the drawn size back within 100 x 50.
    QPixmap scaled = picture.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

void enableHighDpiPictures()
{
    qt_compat::useQt6HighDpiBehaviour();
}
