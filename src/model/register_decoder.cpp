// The reply decoder: one reply from the controller board into the mirror and
// the log.

#include "model/register_class.h"

#include "model/chip_ids.h"
#include "model/register_hex.h"

#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"

#include <string>

using V = RegisterClass::Value;

namespace {

int replyCode(const char* name)
{
    return replyCodeOf(name).value();
}

} // namespace

void RegisterClass::UpdateRegisterTable()
{
    BKL52X_System.system_module.debugSink().line(std::string(70, '-'));

    // Decided from the held reply alone: it carries its own frame's CRC
    // verdict, taken where the frame was cut; the link's last raw read may
    // belong to a later frame.
    std::optional<ParsedReply> held = Response_Byte();
    if (!held)
        return;
    ParsedReply reply = *held;

    if (!reply.crc_matched) {
        emit updateLogs(LogLevel::Error, QStringLiteral("CRC Mismatched"));
        emit replyDecoded(reply.cmd(), reply.value(), false);
        return;
    }

    const int code = reply.cmd();
    const int v = reply.value();
    const bool valueIsByte = v >= 0 && v <= 0xFF;
    const bool good = reply.succeeded() && valueIsByte;
    const bool quiet = code == m_quietReply.load();

    if (!valueIsByte) {
        // A frame carries a value byte. Any other number came from no board
        // and would put more than 8 bits into a register: stored nowhere,
        // and the reply counts as failed.
    } else if (code == replyCode("BKL52X_MOD_MFDVID_RSP")) {
        setValue(V::MFDVID, v);
        emit registerDecoded(static_cast<int>(V::MFDVID), v);
        m_identifierAnsweredFor.store(m_identifierRequests.load());
        if (!quiet)
            emit updateLogs(LogLevel::Info, QStringLiteral("MFDVID: ") + hex(v));
        if (!isKnownChip(v)) {
            // An unknown identifier counts as a failed reply.
            reply.bytes[1] = 0;
            std::lock_guard<std::mutex> guard(m_responseMutex);
            if (m_response && *m_response == *held)
                m_response->bytes[1] = 0;
        }
    } else if (code == replyCode("BKL52X_MOD_CCFG_RSP")) {
        setValue(V::CCFG, v);
        setValue(V::L3_OUT, setBit(v, 3, 1));
        setValue(V::L2_OUT, setBit(v, 2, 1));
        emit registerDecoded(static_cast<int>(V::CCFG), v);
    } else if (code == replyCode("BKL52X_MOD_CCFG2_RSP")) {
        setValue(V::CCFG2, v);
        setValue(V::L3_OUT2, setBit(v, 3, 1));
        setValue(V::L2_OUT2, setBit(v, 2, 1));
        emit registerDecoded(static_cast<int>(V::CCFG2), v);
    } else if (code == replyCode("RSP_Major")) {
        m_swMajVer.store(v);
    } else if (code == replyCode("RSP_Feature")) {
        m_swFeatVer.store(v);
    } else if (code == replyCode("RSP_Minor")) {
        m_swMinVer.store(v);
    } else {
        for (const auto& row : frameCodeTable()) {
            if (row.reply_code != code || row.short_name[0] == '\0')
                continue;
            if (const auto id = valueId(QString::fromLatin1(row.short_name))) {
                setValue(*id, v);
                emit registerDecoded(static_cast<int>(*id), v);
            }
            break;
        }
    }

    if (reply.succeeded() && valueIsByte) {
        if (!quiet)
            emit updateLogs(LogLevel::Info, QStringLiteral("RESPONSE: Success"));
    } else if (code != replyCode("LED_RSP")) {
        emit updateLogs(LogLevel::Error, QStringLiteral("RESPONSE: Fail"));
    }
    emit replyDecoded(code, v, good);
}

void RegisterClass::decodeReply(const ParsedReply& reply)
{
    // Not m_responseMutex: the decoder takes that one itself, and the
    // directly connected receivers of its signals only record what they get.
    std::lock_guard<std::mutex> guard(m_decodeMutex);
    setResponse_Byte(reply);
    UpdateRegisterTable();
}
