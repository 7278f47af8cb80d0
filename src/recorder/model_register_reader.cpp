/*
 * Reads a list of registers one after another, each as a request and an awaited reply through the
 * session's frame exchange, and gives up as soon as the link is found gone.
 */
#include "recorder/model_register_reader.h"

#include "model/register_table.h"
#include "session/connection_session.h"
#include "session/frame_exchange.h"

ModelRegisterReader::ModelRegisterReader(RegisterClass& registers, ConnectionSession& session,
                                         std::chrono::milliseconds replyWait)
    : m_registers(registers), m_session(session), m_replyWait(replyWait)
{
}

RegisterReader::Result ModelRegisterReader::read(const std::vector<RegisterClass::Value>& regs)
{
    Result out;
    FrameExchange& frames = m_session.frames();
    for (const RegisterClass::Value reg : regs) {
        if (frames.linkGone()) {
            out.linkLost = true;
            return out;
        }
        const FrameExchange::Result r = frames.exchange(
            regtable::replyCode(reg), [&] { return m_registers.readValue(reg, RegisterClass::Pacing::Reply); },
            m_replyWait);
        // The values read so far stay in the result, which is then shorter than regs, so a caller
        // has to look at linkLost first.
        if (r.end == FrameExchange::End::LinkLost) {
            out.linkLost = true;
            return out;
        }
        // One entry per register keeps values[k] paired with regs[k].
        out.values.push_back(r.stored());
    }
    return out;
}
