#pragma once
// The long sequences of the window (connect, disconnect, reset, reload, a law
// change) run on the GUI thread and contain waits that are part of what the
// board sees. SequenceWaiter spends such a wait, when it falls on the GUI
// thread, running the event loop without user input: the window keeps
// painting, answers the desktop and shows the log lines as they come, while
// clicks and keys are held back until the sequence is over. On any other
// thread a wait is a plain sleep.
//
// Handlers that must not run in the middle of a sequence (a lost board, the
// exit question) ask inSequence() and hand their work to whenIdle(), which
// runs it from the event loop once the outermost sequence has ended.

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

#include "common/wait_function.h"

class SequenceWaiter : public QObject {
    Q_OBJECT
public:
    // How long after a sequence held-back input is taken to belong to it.
    static constexpr std::chrono::milliseconds kHeldInputWindow{250};

    explicit SequenceWaiter(QObject* parent = nullptr);

    void wait(std::chrono::milliseconds d);
    // wait() as a function for the layers below.
    WaitFunction function();

    // Marks a sequence for its lifetime; sequences may nest.
    class Scope {
    public:
        // marksEnd: whether its end counts as the end of a sequence for
        // mayStartSequence() (a single wait's does not).
        explicit Scope(SequenceWaiter* waiter, bool marksEnd = true);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SequenceWaiter* m_waiter;
        bool m_marksEnd;
    };

    bool inSequence() const { return m_depth > 0; }
    // Whether a sequence may start now: none runs, and none ended just now.
    // Input held back during a sequence is delivered right after it ends; a
    // press of the same button that arrived meanwhile must not start the
    // sequence a second time.
    bool mayStartSequence() const;
    // Runs f at once outside a sequence; inside one, from the event loop
    // after the outermost sequence has ended, in the order of the calls.
    void whenIdle(std::function<void()> f);

private:
    void leave(bool marksEnd);
    bool onGuiThread() const;

    int m_depth = 0;
    QElapsedTimer m_sinceEnd; // since the outermost sequence ended
    std::vector<std::function<void()>> m_deferred;
};
