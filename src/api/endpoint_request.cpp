/*
 * Turns the text of one JSON-RPC 2.0 request into a checked command, and builds the lines that go
 * back to a client. parseRequest judges only the envelope and returns a Request or a Rejected;
 * checkParams then looks the method up and runs that method's checker from the checks namespace,
 * which fills the Command or throws RpcError. So a caller has to handle a returned refusal from
 * the first step and an exception from the second. Names become register and field ids here, and
 * values are held to their ranges before a Command is handed on. The functions keep no state
 * between calls.
 */
#include "api/endpoint_request.h"

#include "api/endpoint_methods.h"

#include "model/register_meanings.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace endpoint {

namespace {

std::string nameOf(Value v)
{
    return RegisterClass::valueName(v).toStdString();
}

// Never returns, and the checkers count on that: they dereference an optional or a pointer right
// after the test that calls this, with no else branch.
[[noreturn]] void badParams(const std::string& message)
{
    throw RpcError{InvalidParams, message};
}

std::optional<Value> idOf(const std::string& name)
{
    return RegisterClass::valueId(QString::fromStdString(name));
}

// A field's name given where a register is expected gets its own message naming the register that
// holds it, so the client can see which name to use instead.
Value registerNamed(const std::string& name)
{
    const auto id = idOf(name);
    if (id && fields::isRegister(*id))
        return *id;
    if (id && fields::fieldRef(*id))
        badParams(name + " is a field of " + nameOf(fields::fieldRef(*id)->reg) + ", not a register");
    badParams("unknown register '" + name + "'");
}

Value writableRegisterNamed(const std::string& name)
{
    const Value reg = registerNamed(name);
    if (!RegisterClass::isWritable(reg))
        badParams(name + " is read-only");
    return reg;
}

// "BLV" or "CFGR.BLV".
fields::FieldRef writableFieldNamed(const std::string& written)
{
    // The part before the first dot is resolved before the field is looked up, so an unknown
    // register is reported ahead of an unknown field. A plain name leaves holder empty and skips
    // the ownership test further down.
    std::string name = written;
    std::optional<Value> holder;
    const auto dot = written.find('.');
    if (dot != std::string::npos) {
        holder = registerNamed(written.substr(0, dot));
        name = written.substr(dot + 1);
    }
    const auto id = idOf(name);
    if (id && fields::isRegister(*id))
        badParams(name + " is a register, not a field (write it with \"write\")");
    if (!id)
        badParams("unknown field '" + written + "'");
    // The tests run from the general to the particular: the name must be known, have a place in a
    // register, belong to the register written before the dot, and be writable both as a field and
    // through its register. Each later test reads ref, so this lookup has to stay ahead of them.
    const auto ref = fields::fieldRef(*id);
    if (!ref)
        badParams("field " + name + " has no place in a register that can be written");
    if (holder && *holder != ref->reg)
        badParams(name + " is a field of " + nameOf(ref->reg) + ", not of " + nameOf(*holder));
    if (ref->place.readOnly)
        badParams(name + " is a read-only output of " + nameOf(ref->reg));
    if (!RegisterClass::isWritable(ref->reg))
        badParams(name + " is a field of the read-only register " + nameOf(ref->reg));
    return *ref;
}

// Both bounds are allowed values. A value of another type, a fraction or a number out of range all
// end in the same message; what remains lies between two ints, so the narrowing cast cannot change
// it.
int integerIn(const json::Value& v, int lo, int hi, const std::string& what)
{
    const auto n = v.integer(lo, hi);
    if (!n)
        badParams(what + ": the value must be an integer " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int>(*n);
}

// Only a missing member takes the fallback. One that is present but not a boolean, such as 0 or
// null, is refused instead of being read as false.
bool boolParam(const json::Value& params, const char* key, bool fallback)
{
    const json::Value* v = params.find(key);
    if (!v)
        return fallback;
    if (!v->isBool())
        badParams(std::string("\"") + key + "\" must be true or false");
    return v->asBool();
}

const json::Value& required(const json::Value& params, const char* key)
{
    const json::Value* v = params.find(key);
    if (!v)
        badParams(std::string("\"") + key + "\" is missing");
    return *v;
}

} // namespace

namespace checks {

void read(const json::Value& params, Command& c)
{
    const json::Value& regs = required(params, "registers");
    if (regs.isString() && regs.text() == "all") {
        // Relies on the registers holding the ids 0 to RegisterCount - 1 in Value. An id of
        // another kind placed among them would be read as a register.
        for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i)
            c.registers.push_back(static_cast<Value>(i));
        return;
    }
    if (!regs.isArray() || regs.items().empty())
        badParams("\"registers\" must be \"all\" or a list of register names");
    for (const json::Value& name : regs.items()) {
        if (!name.isString())
            badParams("\"registers\" must be \"all\" or a list of register names");
        const Value reg = registerNamed(name.text());
        // Each register once: a list that repeats one would hold the board
        // for as many frames as it has names.
        if (std::find(c.registers.begin(), c.registers.end(), reg) != c.registers.end())
            badParams(name.text() + " is given twice");
        c.registers.push_back(reg);
    }
}

void write(const json::Value& params, Command& c)
{
    const json::Value& values = required(params, "values");
    if (!values.isObject() || values.members().empty())
        badParams("\"values\" must be an object of register names and values");
    for (const auto& [name, value] : values.members()) {
        const Value reg = writableRegisterNamed(name);
        // Compares the resolved ids, not the spellings. Identical spellings are already refused by
        // parseRequest, before this runs.
        if (std::any_of(c.values.begin(), c.values.end(), [&](const auto& p) { return p.first == reg; }))
            badParams(name + " is given twice");
        c.values.emplace_back(reg, integerIn(value, 0, 0xFF, name));
    }
    c.readBack = boolParam(params, "read_back", true);
}

void set(const json::Value& params, Command& c)
{
    const json::Value& given = required(params, "fields");
    if (!given.isObject() || given.members().empty())
        badParams("\"fields\" must be an object of field names and values");
    for (const auto& [name, value] : given.members()) {
        const fields::FieldRef ref = writableFieldNamed(name);
        // Fields are gathered by register, in the order in which each register is first named.
        // Fields of A, B and A again give two groups, A with two changes and B with one, so all
        // changes to a register are found together.
        auto group = std::find_if(c.changes.begin(), c.changes.end(), [&](const RegisterChange& r) { return r.reg == ref.reg; });
        if (group == c.changes.end()) {
            c.changes.push_back({ref.reg, {}});
            group = c.changes.end() - 1;
        }
        // "BLV" and "CFGR.BLV" are different member names, so the duplicate test in parseRequest
        // lets the pair through. Comparing the field ids catches it here.
        if (std::any_of(group->changes.begin(), group->changes.end(),
                        [&](const FieldChange& f) { return f.ref.place.field == ref.place.field; }))
            badParams(nameOf(ref.place.field) + " is given twice");
        // The upper bound follows from the field's width in bits: a width of 3 gives (1 << 3) - 1
        // = 7, so 0 to 7 is accepted.
        group->changes.push_back({ref, integerIn(value, 0, (1 << ref.place.width) - 1, name)});
    }
}

void load(const json::Value& params, Command& c)
{
    const json::Value& p = required(params, "profile");
    if (!p.isObject())
        badParams("\"profile\" must be a profile object, as save gives it");
    // A value given as a number is an integer as written: read as a double
    // further on, 2.9999999999999999 would be 3.
    if (const json::Value* regs = p.find("registers"); regs && regs->isArray()) {
        for (const json::Value& entry : regs->items()) {
            // Looks only at values written as numbers. A text value, or an entry without a value,
            // passes on to profile::fromValue below, which reads the whole profile.
            const json::Value* value = entry.find("value");
            if (value && value->isNumber() && !value->integer(0, 0xFF)) {
                const json::Value* name = entry.find("name");
                badParams((name && name->isString() ? name->text() : std::string("a register")) +
                          ": the value must be 0..255 (a number or \"0x..\")");
            }
        }
    }
    // A profile error is turned into an InvalidParams error, so a bad profile reaches the client
    // in the same form as other bad parameters.
    try {
        c.values = profile::fromValue(p, QStringLiteral("in the request"), &c.header);
    } catch (const profile::Error& e) {
        badParams(e.message.toStdString());
    }
    c.force = boolParam(params, "force", false);
}

void events(const json::Value& params, Command& c)
{
    // The names a client subscribes with, each the "type" of its events.
    static constexpr std::pair<const char*, EventKind> kEvents[] = {
        {"register", RegisterEvents}, {"als_level", AlsLevelEvents}, {"faults", FaultEvents}, {"connection", ConnectionEvents}};
    const json::Value& events = required(params, "events");
    if (!events.isArray())
        badParams("\"events\" must be a list of event names");
    for (const json::Value& e : events.items()) {
        // An entry that is not a string becomes an empty name, which matches nothing in the table;
        // the message then shows the entry as JSON instead of a name.
        const std::string name = e.isString() ? e.text() : std::string();
        const auto found = std::find_if(std::begin(kEvents), std::end(kEvents), [&](const auto& k) { return name == k.first; });
        if (found == std::end(kEvents)) {
            std::string known;
            for (const auto& k : kEvents)
                known += (known.empty() ? "" : ", ") + std::string(k.first);
            badParams("unknown event '" + (e.isString() ? name : e.dump()) + "' (" + known + ")");
        }
        // The kinds are combined as bits, so naming an event twice changes nothing and an empty
        // list adds none.
        c.events |= found->second;
    }
}

void simulate(const json::Value& params, Command& c)
{
    const json::Value& command = required(params, "command");
    // A line break would turn one command into several, so both CR and LF are refused. The
    // command's wording is not judged here, and an empty string passes.
    if (!command.isString() || command.text().find_first_of("\r\n") != std::string::npos)
        badParams("\"command\" must be one line of the simulated board's console (\"help\" lists them)");
    c.simulatorCommand = command.text();
}

} // namespace checks

namespace {

// Whether an object anywhere in v has two members of one name.
bool memberGivenTwice(const json::Value& v)
{
    if (v.isArray())
        return std::any_of(v.items().begin(), v.items().end(), memberGivenTwice);
    if (!v.isObject())
        return false;
    // One set per object: the same name in sibling objects is no duplicate, as with the "name" of
    // each entry in a profile's register list. The views point into the document's own strings,
    // which outlive the set.
    std::unordered_set<std::string_view> seen;
    for (const auto& [name, member] : v.members())
        if (!seen.insert(name).second || memberGivenTwice(member))
            return true;
    return false;
}

} // namespace

// The order of the checks decides which id a refusal carries. The id is read as early as possible,
// so that later refusals can name the request they answer; those before it carry a default value.
std::variant<Request, Rejected> parseRequest(const char* data, std::size_t size)
{
    json::ParseError error;
    const auto doc = json::parse(data, size, &error);
    if (!doc)
        return Rejected{json::Value(),
                        {ParseError, "parse error: " + error.what + " at byte " + std::to_string(error.offset)}};
    if (!doc->isObject())
        return Rejected{json::Value(), {InvalidRequest, doc->isArray() ? "batches are not served: send one request a line"
                                                                        : "a request must be a JSON object"}};
    Request r;
    // Found here but reported only after the id has been read, so that the refusal can carry it.
    const bool twice = memberGivenTwice(*doc);
    const auto ids = std::count_if(doc->members().begin(), doc->members().end(),
                                   [](const json::Value::Member& m) { return m.first == "id"; });
    // With two ids neither can be trusted as the request's own, so none is taken. The request then
    // looks like a notification for a moment, but twice is true in that case and it is refused
    // below.
    const json::Value* id = ids > 1 ? nullptr : doc->find("id");
    r.notification = id == nullptr;
    if (id) {
        if (!id->isString() && !id->isNumber() && !id->isNull())
            return Rejected{json::Value(), {InvalidRequest, "\"id\" must be a string, a number or null"}};
        r.id = *id;
    }
    // Read as the first or the last of the two, a request would mean
    // different things to different readers: neither is served.
    if (twice)
        return Rejected{r.id, {InvalidRequest, "a member is given twice in the request"}};
    const json::Value* version = doc->find("jsonrpc");
    if (!version || !version->isString() || version->text() != "2.0")
        return Rejected{r.id, {InvalidRequest, "\"jsonrpc\" must be \"2.0\""}};
    const json::Value* method = doc->find("method");
    if (!method || !method->isString())
        return Rejected{r.id, {InvalidRequest, "\"method\" must be a string"}};
    r.method = method->text();
    const json::Value* params = doc->find("params");
    if (params && !params->isObject())
        return Rejected{r.id, {InvalidParams, "\"params\" must be an object"}};
    // Absent params become an empty object, so a checker can search them without a test of its own
    // and reports the member it misses.
    r.params = params ? *params : json::Value::object();
    return r;
}

// Throws RpcError for an unknown method as well as for bad parameters. On success the command's
// method is set.
Command checkParams(const Request& request)
{
    Command c;
    c.method = methodNamed(request.method);
    if (!c.method)
        throw RpcError{MethodNotFound, "unknown method '" + request.method + "' (" + methodNames() + ")"};
    // Accepted with any method, and checked before the method's own parameters, so a bad pace is
    // the error reported when both are wrong.
    if (const json::Value* pace = request.params.find("pace")) {
        if (!pace->isString() || (pace->text() != "window" && pace->text() != "reply"))
            badParams("\"pace\" must be \"window\" or \"reply\"");
        c.windowPace = pace->text() == "window";
    }
    // A method without a checker of its own leaves this empty; its other params are then not
    // looked at.
    if (c.method->checkParams)
        c.method->checkParams(request.params, c);
    return c;
}

namespace {

// A JSON-RPC message as one line: "jsonrpc", then the given member pairs.
std::string messageLine(const char* key1, json::Value value1, const char* key2, json::Value value2)
{
    json::Value o = json::Value::object();
    o.insert("jsonrpc", "2.0");
    o.insert(key1, std::move(value1));
    o.insert(key2, std::move(value2));
    std::string line = o.dump();
    line += '\n';
    return line;
}

} // namespace

std::string resultLine(const json::Value& id, json::Value result)
{
    return messageLine("id", id, "result", std::move(result));
}

std::string errorLine(const json::Value& id, const RpcError& error)
{
    json::Value e = json::Value::object();
    e.insert("code", error.code);
    e.insert("message", error.message);
    return messageLine("id", id, "error", std::move(e));
}

std::string eventLine(json::Value params)
{
    return messageLine("method", "event", "params", std::move(params));
}

// Gives the register's whole value next to the same value split into its fields by name, so a
// client need not know the bit layout. A register with neither placements nor status flags gets an
// empty "fields" object, not a missing one.
json::Value registerJson(Value reg, int value)
{
    json::Value o = json::Value::object();
    o.insert("value", value);
    json::Value f = json::Value::object();
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        f.insert(nameOf(p.field), fields::fieldValue(value, p));
    // MDCR2's interrupt flags: read-only, named though no write composes them.
    for (const auto& p : meanings::statusFlags(reg))
        f.insert(nameOf(p.field), fields::fieldValue(value, p));
    o.insert("fields", std::move(f));
    return o;
}

} // namespace endpoint
