#include "session/register_sweep.h"

#include <QElapsedTimer>

RegisterSweep::RegisterSweep(RegisterClass& registers, std::chrono::milliseconds replyWait, QObject* parent)
    : QObject(parent), m_registers(registers), m_replyWait(replyWait)
{
    // Direct: the decoding thread records the value itself, so a caller
    // waiting on the GUI thread needs no event delivery to see it.
    connect(&m_registers, &RegisterClass::registerDecoded, this,
            [this](int reg, int value) { decoded(reg, value); }, Qt::DirectConnection);
}

void RegisterSweep::decoded(int reg, int value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (Pending& p : m_pending) {
        if (p.reg != reg || p.repliesLeft == 0)
            continue;
        --p.repliesLeft;
        p.value = value;
        return;
    }
}

std::vector<std::optional<int>> RegisterSweep::readAll(const std::vector<Value>& regs, const Progress& progress)
{
    return run(regs, std::vector<std::optional<int>>(regs.size()), progress);
}

std::vector<std::optional<int>> RegisterSweep::writeAndReadBack(const std::vector<std::pair<Value, int>>& values,
                                                                const Progress& progress, std::vector<bool>* sent)
{
    std::vector<Value> regs;
    std::vector<std::optional<int>> writes;
    for (const auto& [reg, value] : values) {
        regs.push_back(reg);
        writes.emplace_back(value);
    }
    return run(regs, writes, progress, sent);
}

std::vector<std::optional<int>> RegisterSweep::run(const std::vector<Value>& regs,
                                                   const std::vector<std::optional<int>>& writes,
                                                   const Progress& progress, std::vector<bool>* sent)
{
    const int total = static_cast<int>(regs.size());
    for (int i = 0; i < total; ++i) {
        const Value reg = regs[static_cast<std::size_t>(i)];
        const auto& write = writes[static_cast<std::size_t>(i)];
        {
            // Armed before the request: the reply may be decoded before the
            // request's transaction has returned.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_pending.push_back({static_cast<int>(reg), write.has_value(), write ? 2 : 1, std::nullopt, false});
        }
        if (write && !m_registers.writeWholeValue(reg, *write)) {
            // Not sent: no reply will come, and a read-back would only show
            // what the chip held before.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_pending.back().repliesLeft = 0;
            m_pending.back().value.reset();
            m_pending.back().sendFailed = true;
        } else {
            m_registers.readValue(reg);
        }
        if (progress)
            progress(i + 1, total);
    }

    // The replies trail the requests by at most a pass of the read-data
    // thread each; the wait ends as soon as the last has been decoded.
    QElapsedTimer waited;
    waited.start();
    const auto allAnswered = [this] {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const Pending& p : m_pending)
            if (p.repliesLeft > 0)
                return false;
        return true;
    };
    while (!allAnswered() && waited.elapsed() < m_replyWait.count())
        waitWith(m_registers.waitFunction(), std::chrono::milliseconds(5));

    std::vector<std::optional<int>> out;
    std::lock_guard<std::mutex> guard(m_mutex);
    // A write whose own reply was lost still has its read-back's value; the
    // board answers a write with the value the register holds afterwards, so
    // one reply of the two is taken as well.
    for (const Pending& p : m_pending)
        out.push_back(!p.sendFailed && (p.repliesLeft == 0 || (p.write && p.repliesLeft == 1)) ? p.value : std::nullopt);
    if (sent) {
        sent->clear();
        for (const Pending& p : m_pending)
            sent->push_back(!p.sendFailed);
    }
    m_pending.clear();
    return out;
}
