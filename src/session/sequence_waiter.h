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

#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

#include "common/wait_function.h"

class SequenceWaiter : public QObject {
    Q_OBJECT
public:
    explicit SequenceWaiter(QObject* parent = nullptr);

    void wait(std::chrono::milliseconds d);
    // waiter->wait(d), or a plain sleep where there is no waiter.
    static void waitOn(SequenceWaiter* waiter, std::chrono::milliseconds d);
    // wait() as a function for the layers below.
    WaitFunction function();

    // Marks a sequence for its lifetime; sequences may nest.
    class Scope {
    public:
        explicit Scope(SequenceWaiter* waiter);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SequenceWaiter* m_waiter;
    };

    bool inSequence() const { return m_depth > 0; }
    // Runs f at once outside a sequence; inside one, from the event loop
    // after the outermost sequence has ended, in the order of the calls.
    void whenIdle(std::function<void()> f);

private:
    void leave();
    bool onGuiThread() const;

    int m_depth = 0;
    std::vector<std::function<void()>> m_deferred;
};
