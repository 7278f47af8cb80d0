#include "recorder/model_register_reader.h"

#include "session/connection_session.h"

ModelRegisterReader::ModelRegisterReader(RegisterClass& registers, ConnectionSession& session,
                                         std::chrono::milliseconds replyWait, QObject* parent)
    : QObject(parent), m_registers(registers), m_session(session), m_replyWait(replyWait)
{
    connect(&m_registers, &RegisterClass::registerDecoded, this, [this](int reg, int value) { decoded(reg, value); },
            Qt::DirectConnection);
}

void ModelRegisterReader::decoded(int reg, int value)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (reg != m_pending || m_value)
            return;
        m_value = value;
    }
    m_answered.notify_all();
}

RegisterReader::Result ModelRegisterReader::read(const std::vector<RegisterClass::Value>& regs)
{
    Result out;
    for (const RegisterClass::Value reg : regs) {
        if (m_session.linkLost() || !m_session.isOpen()) {
            out.linkLost = true;
            return out;
        }
        {
            // Armed before the request: the reply may be decoded before the
            // transaction has returned.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_pending = static_cast<int>(reg);
            m_value.reset();
        }
        m_registers.readValue(reg);
        // In slices: a board unplugged meanwhile ends the wait at once.
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + m_replyWait;
        while (!m_value && std::chrono::steady_clock::now() < deadline && !m_session.linkLost())
            m_answered.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_value.has_value(); });
        out.values.push_back(m_value);
        m_pending = -1;
    }
    if (m_session.linkLost())
        out.linkLost = true;
    return out;
}
