#include "session/sequence_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <thread>

SequenceWaiter::SequenceWaiter(QObject* parent) : QObject(parent) {}

bool SequenceWaiter::onGuiThread() const
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && thread() == app->thread();
}

void SequenceWaiter::wait(std::chrono::milliseconds d)
{
    if (d.count() <= 0)
        return;
    if (!onGuiThread()) {
        std::this_thread::sleep_for(d);
        return;
    }
    // The wait is a wait on the GUI thread in any case: count it as part of a
    // sequence, so that a handler run from here knows it is nested.
    const Scope scope(this, false);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(d.count()));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void SequenceWaiter::waitOn(SequenceWaiter* waiter, std::chrono::milliseconds d)
{
    if (waiter)
        waiter->wait(d);
    else if (d.count() > 0)
        std::this_thread::sleep_for(d);
}

WaitFunction SequenceWaiter::function()
{
    return [this](std::chrono::milliseconds d) { wait(d); };
}

SequenceWaiter::Scope::Scope(SequenceWaiter* waiter, bool deliversHeldInput)
    : m_waiter(waiter), m_deliversHeldInput(deliversHeldInput)
{
    if (m_waiter)
        ++m_waiter->m_depth;
}

SequenceWaiter::Scope::~Scope()
{
    if (m_waiter)
        m_waiter->leave(m_deliversHeldInput);
}

void SequenceWaiter::guardStarter(QObject* control)
{
    if (control)
        m_starters.emplace_back(control);
}

bool SequenceWaiter::eventFilter(QObject* watched, QEvent* event)
{
    if (m_delivering > 0) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            for (const QPointer<QObject>& starter : m_starters) {
                if (starter == watched)
                    return true;
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SequenceWaiter::deliverHeldInput()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !onGuiThread())
        return;
    // Everything the windowing system queued meanwhile is handled here, with
    // the starters' presses filtered out; the bound only matters if a
    // delivered event starts a long handler of its own.
    if (m_delivering++ == 0)
        app->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (--m_delivering == 0)
        app->removeEventFilter(this);
}

void SequenceWaiter::leave(bool deliverHeld)
{
    if (--m_depth > 0)
        return;
    if (deliverHeld)
        deliverHeldInput();
    if (m_deferred.empty() || inSequence())
        return;
    // Run from the event loop, after the handler that ran the sequence has
    // returned, not from inside it.
    QTimer::singleShot(0, this, [this] {
        if (inSequence())
            return; // a new sequence began meanwhile; it will post again
        std::vector<std::function<void()>> work;
        work.swap(m_deferred);
        for (auto& f : work)
            f();
    });
}

void SequenceWaiter::whenIdle(std::function<void()> f)
{
    if (!inSequence()) {
        f();
        return;
    }
    m_deferred.push_back(std::move(f));
}
