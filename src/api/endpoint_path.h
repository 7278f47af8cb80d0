#pragma once
// Where the endpoint of a served port lives: one socket per port in a folder
// of the user's own, so that any client that knows the port finds it.

#include <QString>

namespace endpoint {

// The runtime folder for the sockets: $XDG_RUNTIME_DIR/bkl52x, or
// /tmp/bkl52x-<uid> where XDG_RUNTIME_DIR is unset or empty.
QString socketFolder();

// The socket name of a port: its real device path (links resolved) without
// "/dev/", each '/' written '-' ("ttyACM0", "pts-3"). A path outside /dev
// keeps the rest of its path the same way. A network port is its scheme,
// host and TCP port joined by '-' ("rfc2217-127.0.0.1-2000").
QString socketName(const QString& port);

// socketFolder() + "/" + socketName(port) + ".sock".
QString socketPath(const QString& port);

// Makes the socket folder (mode 0700) where it is missing and checks it: a
// folder (not a link), owned by this user, with no access for others.
// Returns an empty string when it is fit, else why not.
QString prepareFolder(const QString& folder);

} // namespace endpoint
