#include "session/register_sweep.h"

#include "model/register_table.h"

using Clock = std::chrono::steady_clock;

RegisterSweep::RegisterSweep(RegisterClass& registers, FrameExchange& frames, std::chrono::milliseconds replyWait,
                             QObject* parent)
    : QObject(parent), m_registers(registers), m_frames(frames), m_replyWait(replyWait)
{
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
    // Per register: the write's reply comes first, then the read's (both
    // with the register's reply code, taken in the order they were armed).
    struct Pending {
        std::optional<FrameExchange::Ticket> write;
        std::optional<FrameExchange::Ticket> read;
        bool sendFailed = false;
    };
    std::vector<Pending> pending;
    const int total = static_cast<int>(regs.size());
    for (int i = 0; i < total; ++i) {
        const Value reg = regs[static_cast<std::size_t>(i)];
        const auto& write = writes[static_cast<std::size_t>(i)];
        const int reply = regtable::replyCode(reg);
        Pending p;
        if (write) {
            p.write = m_frames.expect(reply);
            p.read = m_frames.expect(reply);
            if (!m_registers.writeWholeValue(reg, *write)) {
                // Not sent: no reply will come, and a read-back would only
                // show what the chip held before.
                m_frames.forget(*p.write);
                m_frames.forget(*p.read);
                p = Pending{std::nullopt, std::nullopt, true};
            } else {
                m_registers.readValue(reg);
            }
        } else {
            p.read = m_frames.expect(reply);
            m_registers.readValue(reg);
        }
        pending.push_back(p);
        if (progress)
            progress(i + 1, total);
    }

    // The replies trail the requests; the wait ends as soon as the last has
    // been decoded, or replyWait after the last request.
    const auto deadline = Clock::now() + m_replyWait;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    std::vector<std::optional<int>> out;
    for (const Pending& p : pending) {
        std::optional<int> value;
        std::optional<int> writeValue;
        if (p.write) {
            const auto r = m_frames.await(*p.write, left(), {}, m_registers.waitFunction());
            writeValue = r.stored();
        }
        if (p.read) {
            const auto r = m_frames.await(*p.read, left(), {}, m_registers.waitFunction());
            value = r.stored();
        }
        // A write whose read-back was lost still has its own reply's value:
        // the board answers a write with the value the register holds
        // afterwards.
        out.push_back(value ? value : writeValue);
    }
    if (sent) {
        sent->clear();
        for (const Pending& p : pending)
            sent->push_back(!p.sendFailed);
    }
    return out;
}
