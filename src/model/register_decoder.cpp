// The reply decoder: one reply from the controller board into the mirror and
// the log.

#include "model/register_class.h"

#include "model/chip_ids.h"
#include "model/register_hex.h"
#include "model/register_table.h"

#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"

#include <string>

using V = RegisterClass::Value;

namespace {

// The codes of the replies that answer no register, looked up once.
struct OtherReplies {
    int led = replyCodeOf("LED_RSP").value();
    int major = replyCodeOf("RSP_Major").value();
    int feature = replyCodeOf("RSP_Feature").value();
    int minor = replyCodeOf("RSP_Minor").value();
};

const OtherReplies& otherReplies()
{
    static const OtherReplies codes;
    return codes;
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

    if (!reply.crcMatched) {
        emit updateLogs(LogLevel::Error, QStringLiteral("CRC Mismatched"));
        emit replyReceived(reply, false);
        emit replyDecoded(reply.cmd(), reply.value(), false);
        return;
    }

    const int code = reply.cmd();
    const int v = reply.value();
    const bool valueIsByte = v >= 0 && v <= 0xFF;
    const bool good = reply.succeeded() && valueIsByte;
    const bool quiet = code == m_quietReply.load();

    const OtherReplies& other = otherReplies();
    const std::optional<Value> reg = regtable::registerOfReply(code);
    if (!valueIsByte) {
        // A frame carries a value byte. Any other number came from no board
        // and would put more than 8 bits into a register: stored nowhere,
        // and the reply counts as failed.
    } else if (reg == V::MFDVID) {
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
    } else if (reg) {
        setValue(*reg, v);
        // The chip's own outputs (the comparator levels in CCFG, CCFG2) follow
        // each reply; the fields the pages set keep what they hold.
        const regtable::RegisterRow& row = regtable::row(*reg);
        for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f)
            if (f->kind == regtable::FieldKind::Output)
                setValue(f->field, setBit(v, f->shift, f->width));
        emit registerDecoded(static_cast<int>(*reg), v);
    } else if (code == other.major) {
        m_swMajVer.store(v);
    } else if (code == other.feature) {
        m_swFeatVer.store(v);
    } else if (code == other.minor) {
        m_swMinVer.store(v);
    }

    if (reply.succeeded() && valueIsByte) {
        if (!quiet)
            emit updateLogs(LogLevel::Info, QStringLiteral("RESPONSE: Success"));
    } else if (code != other.led) {
        emit updateLogs(LogLevel::Error, QStringLiteral("RESPONSE: Fail"));
    }
    // As it came: the unknown identifier's failed status above is the
    // mirror's verdict, not the board's.
    emit replyReceived(*held, good);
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
