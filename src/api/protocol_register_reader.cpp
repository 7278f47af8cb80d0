/*
 * Asks the protocol for a sample's registers in one Read command and turns its JSON answer into
 * one cell per register, in the order asked. Failures arrive as RpcError and are sorted into a
 * lost link, a lost reply or an error text.
 */
#include "api/protocol_register_reader.h"

#include "api/endpoint_protocol.h"

RegisterReader::Result ProtocolRegisterReader::read(const std::vector<RegisterClass::Value>& regs)
{
    Result r;
    endpoint::Command command;
    command.method = endpoint::Method::Read;
    command.registers = regs;
    command.logged = false;
    try {
        const json::Value answer = m_protocol.serve(command);
        for (const RegisterClass::Value reg : regs) {
            // The cell stays empty if the register, its value or a number within 0 to 255 is
            // missing, so the cells keep lining up with regs.
            std::optional<int> v;
            if (const json::Value* entry = answer.find(RegisterClass::valueName(reg).toStdString()))
                if (const json::Value* value = entry->find("value"))
                    if (const auto n = value->integer(0, 255))
                        v = static_cast<int>(*n);
            r.values.push_back(v);
        }
    } catch (const endpoint::RpcError& e) {
        if (e.code == endpoint::NotConnected)
            r.linkLost = true;
        else if (e.code == endpoint::DeviceError)
            r.values.assign(regs.size(), std::nullopt); // a lost reply: empty cells, sampling goes on
        else
            r.error = QString::fromStdString(e.message);
    }
    return r;
}
