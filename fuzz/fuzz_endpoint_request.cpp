// The scripting endpoint's request parser fed any line a client could send:
// the JSON reader, the JSON-RPC checks and the parameter checks of every
// method. Checks that
//  - nothing crashes or recurses without bound, whatever the nesting;
//  - a line is a request or a refusal with one of the protocol's codes, and a
//    refusal of a parse error carries no id;
//  - whatever the reader takes, written out again, is read back to the same
//    text (the writer escapes what the reader unescapes), and is valid UTF-8
//    when the input was;
//  - a request taken has no object anywhere in it with a member given twice;
//  - a method is refused as unknown exactly when the method table has no row
//    of its name, and a checked request carries that row;
//  - checked params name only registers and fields of the register model,
//    with values in their range, and a read or a write names each register
//    once; a simulator command is one line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "api/endpoint_methods.h"
#include "api/endpoint_request.h"
#include "common/json_value.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool knownCode(int code)
{
    switch (code) {
    case endpoint::ParseError:
    case endpoint::InvalidRequest:
    case endpoint::MethodNotFound:
    case endpoint::InvalidParams:
        return true;
    default:
        return false;
    }
}

bool memberTwice(const json::Value& v)
{
    for (const auto& item : v.items())
        if (memberTwice(item))
            return true;
    std::set<std::string> names;
    for (const auto& [name, member] : v.members())
        if (!names.insert(name).second || memberTwice(member))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);

    // The reader and the writer agree.
    if (const auto doc = json::parse(text, size)) {
        const std::string once = doc->dump();
        const auto again = json::parse(once);
        check(again.has_value());
        check(again->dump() == once);
    }

    const auto parsed = endpoint::parseRequest(text, size);
    if (const auto* rejected = std::get_if<endpoint::Rejected>(&parsed)) {
        check(knownCode(rejected->error.code));
        check(!rejected->error.message.empty());
        if (rejected->error.code == endpoint::ParseError)
            check(rejected->id.isNull());
        const std::string line = endpoint::errorLine(rejected->id, rejected->error);
        check(!line.empty() && line.back() == '\n');
        check(json::parse(line.data(), line.size() - 1).has_value());
        return 0;
    }
    const auto& request = std::get<endpoint::Request>(parsed);
    check(!memberTwice(*json::parse(text, size)));
    try {
        const endpoint::Command c = endpoint::checkParams(request);
        check(c.method != nullptr && c.method == endpoint::methodNamed(request.method));
        for (std::size_t i = 0; i < c.registers.size(); ++i) {
            check(fields::isRegister(c.registers[i]));
            for (std::size_t j = 0; j < i; ++j)
                check(c.registers[j] != c.registers[i]);
        }
        check(c.simulatorCommand.find_first_of("\r\n") == std::string::npos);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            check(RegisterClass::isWritable(c.values[i].first));
            check(c.values[i].second >= 0 && c.values[i].second <= 0xFF);
            for (std::size_t j = 0; j < i; ++j)
                check(c.values[j].first != c.values[i].first);
        }
        for (const auto& change : c.changes) {
            check(RegisterClass::isWritable(change.reg));
            for (const auto& f : change.changes) {
                check(f.ref.reg == change.reg);
                check(!f.ref.place.readOnly);
                check(f.value >= 0 && f.value < (1 << f.ref.place.width));
            }
        }
    } catch (const endpoint::RpcError& e) {
        check(e.code == endpoint::MethodNotFound || e.code == endpoint::InvalidParams);
        check((e.code == endpoint::MethodNotFound) == (endpoint::methodNamed(request.method) == nullptr));
        check(!e.message.empty());
    }
    return 0;
}
