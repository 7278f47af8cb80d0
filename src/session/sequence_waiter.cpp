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
    Scope scope(this);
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

SequenceWaiter::Scope::Scope(SequenceWaiter* waiter) : m_waiter(waiter)
{
    if (m_waiter)
        ++m_waiter->m_depth;
}

SequenceWaiter::Scope::~Scope()
{
    if (m_waiter)
        m_waiter->leave();
}

void SequenceWaiter::leave()
{
    if (--m_depth > 0 || m_deferred.empty())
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
