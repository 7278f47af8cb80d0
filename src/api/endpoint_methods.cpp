/*
 * Describes the requests a client can send in one constexpr table, with small free functions
 * filling its columns: how many units a request splits into, what it changes in the client's own
 * state, and how the log words it. A method name is looked up here as a row pointer, and the
 * protocol follows that row to count units, call the serving member function and decide what to
 * log. Two static_asserts check the table while it is built. The functions keep no state of their
 * own and work only on the Command or ClientState passed in.
 */
#include "api/endpoint_methods.h"

#include <QStringList>

#include "model/register_class.h"
#include "model/register_profile.h"

namespace endpoint {

namespace {

using Protocol = EndpointProtocol;

// One unit per entry, so serveRead() can use the unit number directly as the index into registers.
std::size_t registersRead(const Command& c)
{
    return c.registers.size();
}

std::size_t valuesWritten(const Command& c)
{
    return c.values.size();
}

// Counts entries, not fields: an entry that changes three fields of its register is still one
// unit, served by one read, one write and one read-back.
std::size_t registersSet(const Command& c)
{
    return c.changes.size();
}

// The identifier and firmware first, then each register.
std::size_t registersSaved(const Command&)
{
    return 1 + RegisterClass::writableRegisters().size();
}

// The chip check first, then each register.
std::size_t registersLoaded(const Command& c)
{
    return 1 + c.values.size();
}

// Adds to what the client already has: bits 001 followed by a request for 100 leave 101, and
// asking twice for the same kind changes nothing.
void subscribe(ClientState& client, const Command& c)
{
    client.subscribed |= c.events;
}

// Clears only the bits named: 101 without 001 leaves 100. Kinds that were not subscribed are
// ignored.
void unsubscribe(ClientState& client, const Command& c)
{
    client.subscribed &= ~c.events;
}

void hold(ClientState& client, const Command&)
{
    client.holding = true;
}

QString describeRead(const Command& c)
{
    // Judged by the count alone, which spares the log a line naming the whole register set.
    if (c.registers.size() == RegisterClass::RegisterCount)
        return QStringLiteral("read all");
    QStringList parts;
    for (const Value reg : c.registers)
        parts << RegisterClass::valueName(reg);
    return QStringLiteral("read ") + parts.join(QLatin1String(", "));
}

QString describeWrite(const Command& c)
{
    QStringList parts;
    for (const auto& [reg, value] : c.values)
        parts << RegisterClass::valueName(reg) + QLatin1Char('=') + profile::hexByte(value);
    return QStringLiteral("write ") + parts.join(QLatin1String(", "));
}

QString describeSet(const Command& c)
{
    QStringList parts;
    // Flattens the changes into one list of fields; the register a field belongs to is not named
    // in the log.
    for (const auto& change : c.changes)
        for (const auto& f : change.changes)
            parts << RegisterClass::valueName(f.ref.place.field) + QLatin1Char('=') + QString::number(f.value);
    return QStringLiteral("set ") + parts.join(QLatin1String(", "));
}

// A profile that names no chip leaves the second part empty, so 12 values read "load 12
// registers".
QString describeLoad(const Command& c)
{
    return QStringLiteral("load %1 registers%2")
        .arg(c.values.size())
        .arg(c.header.chip.isEmpty() ? QString() : QStringLiteral(" of a ") + c.header.chip);
}

QString describeSimulate(const Command& c)
{
    return QStringLiteral("simulate ") + QString::fromStdString(c.simulatorCommand);
}

// Compares C strings in a way the compiler can evaluate for the static_asserts. The loop ends at
// the first difference or at the end of a; comparing the characters reached there also catches a
// prefix: "read" against "reads" ends at '\0' and 's', which differ.
constexpr bool sameName(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

} // namespace

// A friend of the protocol: the rows name its serving functions.
struct MethodTable {
    static constexpr MethodRow rows[] = {
        // name, params, for the client, only reads, changes reports, units, serve, log description, logged
        {"status", nullptr, nullptr, true, false, nullptr, &Protocol::serveStatus, nullptr, Logged::Never},
        {"identify", nullptr, nullptr, true, false, nullptr, &Protocol::serveIdentify, nullptr, Logged::Done},
        {"read", checks::read, nullptr, true, false, registersRead, &Protocol::serveRead, describeRead, Logged::Done},
        {"write", checks::write, nullptr, false, false, valuesWritten, &Protocol::serveWrite, describeWrite, Logged::Verified},
        {"set", checks::set, nullptr, false, false, registersSet, &Protocol::serveSet, describeSet, Logged::Verified},
        {"save", nullptr, nullptr, true, false, registersSaved, &Protocol::serveSave, nullptr, Logged::Done},
        {"load", checks::load, nullptr, false, false, registersLoaded, &Protocol::serveLoad, describeLoad, Logged::Verified},
        {"subscribe", checks::events, subscribe, false, false, nullptr, nullptr, nullptr, Logged::Never},
        {"unsubscribe", checks::events, unsubscribe, false, false, nullptr, nullptr, nullptr, Logged::Never},
        {"hold", nullptr, hold, false, false, nullptr, nullptr, nullptr, Logged::Never},
        {"simulate", checks::simulate, nullptr, false, true, nullptr, &Protocol::serveSimulate, describeSimulate, Logged::Done},
        {"names", nullptr, nullptr, true, false, nullptr, &Protocol::serveNames, nullptr, Logged::Never},
    };

    // Gives the first row of that name, which namesDiffer() depends on.
    static constexpr const MethodRow* named(const char* name)
    {
        for (const MethodRow& row : rows)
            if (sameName(row.name, name))
                return &row;
        return nullptr;
    }

    static constexpr const MethodRow& row(const char* name)
    {
        if (const MethodRow* found = named(name))
            return *found;
        // A throw cannot be evaluated in a constant expression, so a constexpr pointer initialized
        // from an unknown name does not compile.
        throw "no method of this name";
    }

    // Looks up each row by its own name. A second row with the same name would find the earlier
    // one, whose address differs.
    static constexpr bool namesDiffer()
    {
        for (const MethodRow& a : rows)
            if (named(a.name) != &a)
                return false;
        return true;
    }

    // Each method is carried out in one place, and what the server does for
    // a client is never logged as a request to the board.
    static constexpr bool servedOnce()
    {
        // The first test is true when a row has both functions or neither. "hold" has forClient
        // but no serve, so the two comparisons give false and true, and the row passes.
        for (const MethodRow& r : rows)
            if ((r.forClient == nullptr) == (r.serve == nullptr) || (r.forClient && r.logged != Logged::Never) ||
                (r.onlyReads && r.logged == Logged::Verified))
                return false;
        return true;
    }
};

static_assert(MethodTable::namesDiffer(), "two methods of one name");
static_assert(MethodTable::servedOnce(), "a method row contradicts itself");

// A name the table lacks fails the build here.
namespace Method {
constexpr const MethodRow* Status = &MethodTable::row("status");
constexpr const MethodRow* Identify = &MethodTable::row("identify");
constexpr const MethodRow* Read = &MethodTable::row("read");
constexpr const MethodRow* Write = &MethodTable::row("write");
} // namespace Method

// The match is exact, including case. The pointer refers to the static table, so it stays valid
// and may be kept in a Command.
const MethodRow* methodNamed(const std::string& name)
{
    for (const MethodRow& row : MethodTable::rows)
        if (name == row.name)
            return &row;
    return nullptr;
}

std::string methodNames()
{
    std::string names;
    for (const MethodRow& row : MethodTable::rows)
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

} // namespace endpoint
