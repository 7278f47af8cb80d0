/*
 * Turns the words after read, write, set and expect into checked lists, then carries those lists
 * out on a CliBoard, whichever kind it is. The parse functions touch no device, so a bad word
 * anywhere in the list stops the command before its first request. The run functions go through
 * their list in order and stop at the first CliError; what was already written stays written.
 * Writes and field changes share one path that writes, reads back and compares.
 */
#include "cli/cli_commands.h"

#include <algorithm>

#include "cli/cli_board.h"
#include "cli/cli_error.h"
#include "cli/cli_output.h"

using cli::Value;

std::vector<Value> parseReadArgs(const QStringList& args)
{
    if (args.isEmpty())
        throw CliError::usage(QStringLiteral("read needs register names, or all"));
    // Looked for among all the words, so that all is refused next to a register name whether it
    // comes first or last.
    if (args.contains(QStringLiteral("all"))) {
        if (args.size() > 1)
            throw CliError::usage(QStringLiteral("read all takes no further names"));
        std::vector<Value> all;
        // Counts on the registers being the values 0 to RegisterCount - 1 of the enumeration, with
        // the fields outside that range.
        for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i)
            all.push_back(static_cast<Value>(i));
        return all;
    }
    std::vector<Value> regs;
    for (const QString& a : args)
        regs.push_back(cli::registerNamed(a));
    return regs;
}

RegisterValues parseWriteArgs(const QStringList& args)
{
    if (args.isEmpty())
        throw CliError::usage(QStringLiteral("write needs NAME=VALUE"));
    RegisterValues out;
    for (const QString& a : args) {
        const auto [name, text] = cli::splitAssignment(a);
        const Value reg = cli::writableRegisterNamed(name);
        // A register named twice stays in the list twice and is written twice, in the order given.
        out.emplace_back(reg, cli::registerValueOf(name, text));
    }
    return out;
}

namespace {

int fieldValueOf(const QString& name, const QString& text, const cli::FieldPlacement& p)
{
    // The largest value the field's bits can hold: a width of 3 gives (1 << 3) - 1 = 7.
    const long max = (1L << p.width) - 1;
    const auto v = cli::parseNumber(text, max);
    if (!v)
        throw CliError::usage(QStringLiteral("%1=%2: the value must be 0..%3").arg(name, text).arg(max));
    return static_cast<int>(*v);
}

QString assignment(Value name, int value)
{
    return QStringLiteral("%1=%2").arg(RegisterClass::valueName(name), cli::isRegister(name) ? cli::hexByte(value)
                                                                                                  : QString::number(value));
}

} // namespace

std::vector<FieldChange> parseSetArgs(const QStringList& args)
{
    if (args.isEmpty())
        throw CliError::usage(QStringLiteral("set needs FIELD=VALUE"));
    std::vector<FieldChange> out;
    for (const QString& a : args) {
        const auto [name, text] = cli::splitAssignment(a);
        const cli::FieldRef ref = cli::writableFieldNamed(name);
        // Compares the field found, not the text typed. Without this check runSet would let the
        // later of two values win silently.
        if (std::any_of(out.begin(), out.end(), [&](const FieldChange& c) { return c.ref.place.field == ref.place.field; }))
            throw CliError::usage(QStringLiteral("%1 is given twice").arg(name));
        out.push_back({ref, fieldValueOf(name, text, ref.place)});
    }
    return out;
}

std::vector<Expectation> parseExpectArgs(const QStringList& args)
{
    if (args.isEmpty())
        throw CliError::usage(QStringLiteral("expect needs NAME=VALUE"));
    std::vector<Expectation> out;
    for (const QString& a : args) {
        const auto [name, text] = cli::splitAssignment(a);
        const Value id = cli::registerOrFieldNamed(name);
        // Dereferencing fieldRef relies on registerOrFieldNamed letting through just registers and
        // placed fields.
        const int value = cli::isRegister(id) ? cli::registerValueOf(name, text)
                                              : fieldValueOf(name, text, cli::fieldRef(id)->place);
        out.push_back({id, value});
    }
    return out;
}

void runRead(CliBoard& device, CliOutput& out, const std::vector<Value>& regs, json::Value& results)
{
    for (const Value reg : regs) {
        const int value = device.readRegister(reg);
        out.line(cli::describe(reg, value));
        results.append(cli::describeJson(reg, value));
    }
}

int writeAndVerify(CliBoard& device, Value reg, int value, json::Value& entry)
{
    // The entry is filled as the steps succeed, so an error leaves in it what was reached: after a
    // failed write it holds the name and the written value, but no read_back.
    entry.set("name", jsonText(RegisterClass::valueName(reg)));
    entry.set("written", jsonText(cli::hexByte(value)));
    device.writeRegister(reg, value);
    const int back = device.readRegister(reg);
    const int verified = cli::verifiedBits(reg);
    // XOR marks the differing bits and the mask drops those that don't count. With a mask of 0xF0,
    // 0x35 written and 0x3A read back differ by 0x0F, which is still a match. A mask of 0 matches
    // whatever comes back, and "verified" then tells the reader that nothing was compared.
    const bool same = ((back ^ value) & verified) == 0;
    entry.set("read_back", jsonText(cli::hexByte(back)));
    entry.set("verified", verified != 0);
    entry.set("ok", same);
    if (!same)
        throw CliError::device(CliError::Kind::Mismatch, QStringLiteral("%1: wrote %2, read back %3")
                                                             .arg(RegisterClass::valueName(reg), cli::hexByte(value),
                                                                  cli::hexByte(back)));
    return back;
}

namespace {

// Appends the entry also when the write fails, so --json shows how far it got.
int writeVerifyReport(CliBoard& device, CliOutput& out, Value reg, int value, json::Value& results)
{
    json::Value entry = json::Value::object();
    try {
        const int back = writeAndVerify(device, reg, value, entry);
        out.line(cli::describe(reg, back));
        results.append(entry);
        return back;
    } catch (const CliError&) {
        results.append(entry);
        throw;
    }
}

} // namespace

void runWrite(CliBoard& device, CliOutput& out, const RegisterValues& writes, json::Value& results)
{
    for (const auto& [reg, value] : writes)
        writeVerifyReport(device, out, reg, value, results);
}

void runSet(CliBoard& device, CliOutput& out, const std::vector<FieldChange>& changes, json::Value& results)
{
    // Each register once, in the order of first mention, so that several fields of one register
    // cost a single write and never appear half changed on the chip.
    std::vector<Value> regs;
    for (const auto& c : changes)
        if (std::find(regs.begin(), regs.end(), c.ref.reg) == regs.end())
            regs.push_back(c.ref.reg);
    for (const Value reg : regs) {
        // Read afresh just before the change, because the bits that no change names are sent back
        // as they were found.
        const int current = device.readRegister(reg);
        // The comparator outputs are the chip's; a write sends them as 0.
        int next = current & ~cli::statusBits(reg);
        // Clears the field's bits, then puts the new value in their place. With 0x5A read, a field
        // mask of 0x30, shift 4 and value 2: 0x5A becomes 0x4A, then 0x6A.
        for (const auto& c : changes)
            if (c.ref.reg == reg)
                next = (next & ~cli::fieldMask(c.ref.place)) | (c.value << c.ref.place.shift);
        writeVerifyReport(device, out, reg, next, results);
    }
}

void runExpect(CliBoard& device, CliOutput& out, const std::vector<Expectation>& expectations, json::Value& results)
{
    for (const auto& e : expectations) {
        const bool isReg = cli::isRegister(e.name);
        const auto ref = isReg ? std::nullopt : cli::fieldRef(e.name);
        const Value reg = isReg ? e.name : ref->reg;
        // Every expectation makes its own read, also when two of them look at fields of the same
        // register.
        const int regValue = device.readRegister(reg);
        const int actual = isReg ? regValue : cli::fieldValue(regValue, ref->place);
        const bool same = actual == e.value;
        json::Value entry = json::Value::object();
        entry.set("name", jsonText(RegisterClass::valueName(e.name)));
        entry.set("expected", e.value);
        entry.set("actual", actual);
        entry.set("ok", same);
        // Appended before the mismatch is thrown, so the results hold the failed expectation too;
        // those after it are not tried.
        results.append(entry);
        if (!same)
            throw CliError::device(CliError::Kind::Mismatch, QStringLiteral("expect %1 failed: %2 is %3")
                                                                 .arg(assignment(e.name, e.value), RegisterClass::valueName(e.name),
                                                                      isReg ? cli::hexByte(actual) : QString::number(actual)));
        out.line(QStringLiteral("expect %1 ok").arg(assignment(e.name, e.value)));
    }
}
