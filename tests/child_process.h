#pragma once
// Another program on a terminal, for the tests of exclusive access and port
// holders: a child process forked from the test runs its set-up, reports back
// a fixed number of bytes through a pipe and stays until the test ends it
// (closes the pipe it waits on, or kills it). The child makes plain system
// calls only: the test may have had threads when it forked.

#include <csignal>
#include <functional>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testchild {

class ChildProcess {
public:
    // setUp(report, done) runs in the child and writes reportSize bytes to
    // report; done is the descriptor it waits on (both are the child's, to
    // keep open). tearDown runs in the child once the test ends it, unless
    // it is killed.
    ChildProcess(std::size_t reportSize, const std::function<void(int report, int done)>& setUp,
                 const std::function<void()>& tearDown = {})
    {
        int ready[2], done[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(done) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            setUp(ready[1], done[0]);
            char c;
            (void)!::read(done[0], &c, 1);
            if (tearDown)
                tearDown();
            _exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        m_done = done[1];
        std::string report(reportSize, '\0');
        if (m_pid > 0 && ::read(ready[0], &report[0], reportSize) == static_cast<ssize_t>(reportSize))
            m_report = std::move(report);
        ::close(ready[0]);
    }
    ~ChildProcess() { end(false); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What the child reported; empty when it reported nothing.
    const std::string& report() const { return m_report; }
    long pid() const { return m_pid; }

    // Ends the child: killed (SIGKILL) or on its own; waits until it is gone.
    void end(bool kill)
    {
        if (kill && m_pid > 0)
            ::kill(m_pid, SIGKILL);
        if (m_done >= 0)
            ::close(m_done);
        m_done = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_done = -1;
    std::string m_report;
};

} // namespace testchild
