#pragma once
// What already stands where a file is about to be written. Every save of the
// program (profiles, register exports, recordings) asks here first, so that
// none of them ever writes over a FIFO, a device node or a folder; each
// caller words the refusal in its own terms.

#include <QString>

#include <sys/types.h>

namespace filetarget {

struct Target {
    enum class Kind {
        Nothing,      // no such file: the save creates it
        RegularFile,  // written over
        NotRegular,   // a folder, a FIFO, a device node, a socket: never written over
        Unknown,      // the path could not be examined (a folder on the way not searchable, ...)
    };
    Kind kind = Kind::Nothing;
    mode_t mode = 0; // of what stands there, when something does
    int error = 0;   // errno of the failed look, for Unknown

    bool isFolder() const;
    // "a folder", "a FIFO", "a device node", "a socket"; "not a regular file" for other kinds.
    QString kindText() const;
    // Why the path could not be examined (the system's text for error).
    QString errorText() const;
};

// Symbolic links are followed, as the save follows them: a link to a regular
// file is written through.
Target examine(const QString& path);

// The kind of a file, in the words of kindText(), from its mode.
QString kindText(mode_t mode);

} // namespace filetarget
