// bkl52x-board-sim: runs the simulated controller board on a pseudo-terminal
// until it receives SIGINT, SIGTERM or SIGHUP, or its standard input (a pipe
// or a terminal) ends.

#include "board_sim.h"
#include "sim_console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const USAGE =
    "usage: bkl52x-board-sim [--chip 520|521|none] [--link PATH]\n"
    "\n"
    "Simulates the BKL52X controller board with a BKL520 (default), a BKL521 or\n"
    "no chip on a pseudo-terminal. The first line printed names the port to open;\n"
    "then every frame received and sent is traced, one line each.\n"
    "\n"
    "  --chip 520|521|none  chip behind the board (none: identifier reads get no reply)\n"
    "  --link PATH          also make PATH a symbolic link to the port (an existing\n"
    "                       symbolic link is replaced, any other file is left alone)\n"
    "  -h, --help           show this text\n"
    "\n"
    "The board runs until SIGINT, SIGTERM or SIGHUP, or until its standard input\n"
    "ends where that input is a terminal (Ctrl-D) or a pipe (its writing end\n"
    "closes). Standard input that cannot end that way (/dev/null, a regular file,\n"
    "or none) does not end it, so `bkl52x-board-sim &` in a script keeps running\n"
    "until it is sent a signal, e.g. `kill $!`. Lines read from a terminal or a\n"
    "pipe are commands (below). The link is removed on exit.\n";

int usageError(const std::string& message)
{
    std::cerr << "bkl52x-board-sim: " << message << "\n" << USAGE;
    return 2;
}

// Whether the end of standard input is a request to stop: true for a terminal
// (Ctrl-D) and a pipe or socket (the writer went away). /dev/null and regular
// files are at their end from the start, and a script's shell hands /dev/null
// to every program it starts with `&`, so those never end the board.
bool inputEndsTheBoard()
{
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0)
        return false;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return true;
    return S_ISCHR(st.st_mode) && ::isatty(STDIN_FILENO);
}

// Waits until a termination signal arrives or, if watchInput, standard input
// ends; what standard input brings meanwhile goes to the console.
void waitForEnd(int signalFd, bool watchInput, SimConsole& console)
{
    char buf[256];
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, watchInput ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        if (!watchInput)
            continue;
        if (fds[1].revents & (POLLNVAL | POLLERR))
            return;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;
            if (n > 0)
                console.feed(buf, static_cast<std::size_t>(n));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A closed standard descriptor would be handed out again by the next open(),
    // and the pty master would then pass for standard input. Fill the holes
    // first; a closed standard input becomes /dev/null, which never ends.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int nul = ::open("/dev/null", O_RDWR);
            if (nul >= 0 && nul != fd) {
                ::dup2(nul, fd);
                ::close(nul);
            }
        }
    }

    BoardSimOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE << "\n" << SimConsole::HELP;
            return 0;
        }
        if (arg == "--chip" || arg == "--link") {
            if (i + 1 >= argc)
                return usageError(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--link") {
                if (value.empty())
                    return usageError("--link needs a path");
                options.linkPath = value;
            } else if (value == "520") {
                options.chip = SimChip::BKL520;
            } else if (value == "521") {
                options.chip = SimChip::BKL521;
            } else if (value == "none") {
                options.chip = SimChip::None;
            } else {
                return usageError("unknown chip '" + value + "'");
            }
            continue;
        }
        return usageError("unknown argument '" + arg + "'");
    }

    // Termination signals are taken from a signalfd, so no handler runs at all;
    // they are blocked before the service thread exists so it inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP); // the terminal it ran in was closed
    if (::sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) {
        std::cerr << "bkl52x-board-sim: sigprocmask: " << std::strerror(errno) << "\n";
        return 1;
    }
    const int signalFd = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::cerr << "bkl52x-board-sim: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }
    // A reader that went away must not kill us before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);

    int rc = 0;
    {
        BoardSim sim(options);
        if (!sim.start()) {
            std::cerr << "bkl52x-board-sim: " << sim.lastError() << "\n";
            rc = 1;
        } else {
            // Tracing before the port is named: a frame written the moment the
            // name is read must not reach the board before its trace is on.
            sim.setTrace(&std::cout);
            std::cout << "Simulated controller board on " << sim.slavePath() << std::endl;
            SimConsole console(sim, std::cout);
            waitForEnd(signalFd, inputEndsTheBoard(), console);
            sim.setTrace(nullptr);
            sim.stop();
        }
    }
    ::close(signalFd);
    return rc;
}
