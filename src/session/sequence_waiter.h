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
//
// When the outermost sequence ends, the input held back during it is
// delivered at once, before the handler that ran the sequence returns. A press
// (mouse or key) on a control that starts a sequence (connect, reset, reload:
// see guardStarter()) is dropped then: it was made while a sequence ran, and
// must not start a second one once the first has ended. Every other click or
// key acts as it would have, only later.

#include <QObject>
#include <QPointer>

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

    // Marks a sequence for its lifetime; sequences may nest. The end of the
    // outermost one delivers the input held back during it.
    class Scope {
    public:
        explicit Scope(SequenceWaiter* waiter) : Scope(waiter, true) {}
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class SequenceWaiter;
        // A single wait outside any sequence leaves its held input to the
        // event loop the handler returns to.
        Scope(SequenceWaiter* waiter, bool deliversHeldInput);

        SequenceWaiter* m_waiter;
        bool m_deliversHeldInput;
    };

    // A control whose press starts a sequence: presses on it held back during
    // a sequence are dropped when the sequence ends.
    void guardStarter(QObject* control);

    bool inSequence() const { return m_depth > 0; }
    // Runs f at once outside a sequence; inside one, from the event loop
    // after the outermost sequence has ended, in the order of the calls.
    void whenIdle(std::function<void()> f);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void leave(bool deliverHeldInput);
    void deliverHeldInput();
    bool onGuiThread() const;

    int m_depth = 0;
    int m_delivering = 0; // held input being delivered (may nest)
    std::vector<QPointer<QObject>> m_starters;
    std::vector<std::function<void()>> m_deferred;
};
