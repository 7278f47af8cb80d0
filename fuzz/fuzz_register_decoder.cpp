// The register model's decoder (UpdateRegisterTable) fed any parsed reply:
// any code, length, status and value, good or bad CRC, or none at all, from
// the bytes of a frame or any integers whatever. Checks that a decode
//  - changes nothing but the register its reply code names, the two output
//    bits of CCFG/CCFG2 with their register, or one firmware-version number;
//  - leaves every register an 8-bit value and every output bit 0 or 1, and
//    stores the value byte of a good reply in the register it names;
//  - changes nothing at all for no reply or a reply with a bad CRC, which
//    logs "CRC Mismatched" and nothing else;
//  - logs at most two lines.

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "model/register_class.h"
#include "mw/frame_protocol.h"
#include "rig/model.h"

namespace {

using V = RegisterClass::Value;
using namespace std::chrono_literals;

// One link and one mirror for the whole run, as the program has; the port
// is never opened. Left to the end of the process.
struct Rig : testrig::Model {
    QStringList lines;

    Rig() : testrig::Model(testrig::Waits{0ms, 0ms, 0ms})
    {
        QObject::connect(&registers, &RegisterClass::updateLogs,
                         [this](LogLevel level, const QString& text) { lines << logLevelName(level) + ' ' + text; });
    }
};

Rig& rig()
{
    static Rig* r = new Rig;
    return *r;
}

[[noreturn]] void fail(const char* what, const ParsedReply* reply)
{
    if (reply)
        std::fprintf(stderr, "decoder invariant broken: %s (reply [%d, %d, %d, %d] crc %s)\n", what, reply->bytes[0],
                     reply->bytes[1], reply->bytes[2], reply->bytes[3], reply->crcMatched ? "ok" : "bad");
    else
        std::fprintf(stderr, "decoder invariant broken: %s (no reply)\n", what);
    std::abort();
}

struct Snapshot {
    std::array<int, RegisterClass::ValueCount> values;
    std::array<int, 3> version;
};

Snapshot snapshot(const RegisterClass& r)
{
    Snapshot s;
    for (std::size_t i = 0; i < RegisterClass::ValueCount; ++i)
        s.values[i] = r.value(static_cast<V>(i));
    s.version = {r._sw_maj_ver(), r._sw_feat_ver(), r._sw_min_ver()};
    return s;
}

// The values a reply with this code may change; the register first.
std::vector<V> mayChange(int code)
{
    for (const auto& row : frameCodeTable()) {
        if (row.replyCode != code || row.shortName[0] == '\0')
            continue;
        const V reg = *RegisterClass::valueId(QString::fromLatin1(row.shortName));
        if (reg == V::CCFG)
            return {reg, V::L3_OUT, V::L2_OUT};
        if (reg == V::CCFG2)
            return {reg, V::L3_OUT2, V::L2_OUT2};
        return {reg};
    }
    return {};
}

int versionIndex(int code)
{
    switch (code) {
    case 81: return 0;
    case 83: return 1;
    case 85: return 2;
    default: return -1;
    }
}

ParsedReply anyReply(FuzzedDataProvider& in)
{
    ParsedReply r;
    if (in.ConsumeBool()) {
        // Any integers: the decoder's interface takes them. The code is often
        // one the decoder knows, so that the other three reach its rows.
        for (int& b : r.bytes)
            b = in.ConsumeIntegral<int>();
        if (in.ConsumeBool()) {
            const auto& table = frameCodeTable();
            r.bytes[0] = table[in.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1)].replyCode;
        }
    } else {
        // What a frame can carry, mostly codes and forms the decoder knows.
        const auto& table = frameCodeTable();
        const int pick = in.ConsumeIntegralInRange<int>(0, static_cast<int>(table.size()));
        r.bytes[0] = pick < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(pick)].replyCode
                                                           : in.ConsumeIntegral<std::uint8_t>();
        r.bytes[1] = in.ConsumeBool() ? LENGTH : in.ConsumeIntegral<std::uint8_t>();
        r.bytes[2] = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint8_t>();
        r.bytes[3] = in.ConsumeIntegral<std::uint8_t>();
    }
    r.crcMatched = in.ConsumeIntegralInRange(0, 3) != 0;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    RegisterClass& regs = rig().registers;
    QStringList& lines = rig().lines;

    // A mirror the pages could have left: registers any byte, fields 0 or 1.
    regs.ResetRegisterTable();
    for (std::size_t i = 0; i < RegisterClass::ValueCount; ++i)
        regs.setValue(static_cast<V>(i), i < RegisterClass::RegisterCount ? in.ConsumeIntegral<std::uint8_t>()
                                                                           : int(in.ConsumeBool()));

    while (in.remaining_bytes() > 0) {
        std::optional<ParsedReply> reply;
        if (in.ConsumeIntegralInRange(0, 7) != 0)
            reply = anyReply(in);
        const ParsedReply* r = reply ? &*reply : nullptr;

        const Snapshot before = snapshot(regs);
        lines.clear();
        regs.setResponse_Byte(reply);
        regs.UpdateRegisterTable();
        const Snapshot after = snapshot(regs);

        if (lines.size() > 2)
            fail("more than two log lines", r);
        const bool decoded = reply && reply->crcMatched;
        if (!decoded) {
            if (after.values != before.values || after.version != before.version)
                fail("mirror changed without a good reply", r);
            if (reply && lines != QStringList{QStringLiteral("ERROR CRC Mismatched")})
                fail("bad CRC not logged as such", r);
            if (!reply && !lines.isEmpty())
                fail("log line without a reply", r);
            continue;
        }

        const int code = reply->cmd();
        const std::vector<V> allowed = mayChange(code);
        const std::set<V> allowedSet(allowed.begin(), allowed.end());
        for (std::size_t i = 0; i < RegisterClass::ValueCount; ++i) {
            const V v = static_cast<V>(i);
            if (after.values[i] != before.values[i] && !allowedSet.count(v))
                fail("decode changed a value its reply does not name", r);
            if (i < RegisterClass::RegisterCount && (after.values[i] < 0 || after.values[i] > 0xFF))
                fail("register outside 8 bits", r);
        }
        for (V out : {V::L3_OUT, V::L2_OUT, V::L3_OUT2, V::L2_OUT2})
            if (regs.value(out) != 0 && regs.value(out) != 1)
                fail("output bit outside 0..1", r);
        const int vi = versionIndex(code);
        for (int i = 0; i < 3; ++i)
            if (i != vi && after.version[static_cast<std::size_t>(i)] != before.version[static_cast<std::size_t>(i)])
                fail("decode changed a firmware-version number its reply does not name", r);
        const int value = reply->value();
        const bool valueIsByte = value >= 0 && value <= 0xFF;
        if (!allowed.empty() && valueIsByte && regs.value(allowed.front()) != value)
            fail("value byte not stored in the register its reply names", r);
    }
    return 0;
}
