#include "session/comparator_poller.h"

#include "model/register_class.h"

ComparatorPoller::ComparatorPoller(RegisterClass& registers, std::chrono::milliseconds period, QObject* parent)
    : QObject(parent), m_registers(registers), m_period(period)
{
}

ComparatorPoller::~ComparatorPoller()
{
    m_worker.stop();
}

void ComparatorPoller::start()
{
    m_worker.start([this] { loop(); });
}

void ComparatorPoller::stop()
{
    m_worker.stop();
}

void ComparatorPoller::loop()
{
    for (;;) {
        // The flag is tested before the wait: a pass whose wait has begun
        // still makes its read after the flag was cleared.
        if (m_worker.endIf([this] { return m_worker.stopRequested() || m_registers.CMP_AUTOEN() == 0; }))
            return;
        if (!m_worker.waitFor(m_period))
            return;
        switch (m_selection.load()) {
        case Comparator1:
            m_registers.read_CCFG();
            break;
        case Comparator2:
            m_registers.read_CCFG2();
            break;
        case NoComparator:
            break;
        }
        emit polled();
    }
}
