#pragma once
// Where the window's pictures are read from. The pictures are named by their
// path under the working folder ("GUI_Images/home.png"); when the working
// folder has no GUI_Images (the program started from a terminal anywhere, or
// from the source folder), the folder beside the program and then the
// installed data folder are tried, so the window is never drawn blank.

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

// The folders that may hold GUI_Images, in the order they are tried: the
// working folder ("."), the program's folder, the data folder relative to the
// program (<bin>/../share/bkl52x, so a moved installation still works) and the
// data folder of the install prefix. (The build puts its program beside its
// GUI_Images.)
QStringList pictureFolderCandidates();

// The first candidate that holds a GUI_Images folder, or an empty string when
// none does. "." means the working folder.
QString findPictureFolder(const QStringList& candidates = pictureFolderCandidates());

// A path under the working folder ("GUI_Images/...") as the program can open
// it: unchanged when the working folder has the pictures (or no folder has
// them), else the same file in the first folder that has them.
QString picturePath(const QString& relative);

// The WARNING line for a program that found no pictures anywhere, naming
// every folder it looked in; empty when the pictures were found.
QString missingPicturesMessage(const QStringList& candidates = pictureFolderCandidates());

// The picture scaled into a box of logical pixels, keeping its aspect ratio,
// drawn at the given device pixel ratio: the same image as a plain smooth
// scaling where the ratio is 1, and as sharp as the source allows where Qt
// scales the window.
QPixmap scaledForScreen(const QPixmap& picture, const QSize& box, qreal devicePixelRatio);

// Turns on what keeps the pictures sharp when Qt scales the window
// (QT_SCALE_FACTOR, or the desktop's scaling): icons drawn from their large
// sources at the device's resolution, and a fractional scale kept as it is.
// Call before the application object exists.
void enableHighDpiPictures();
