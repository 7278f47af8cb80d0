#pragma once
// The endpoint's requests: one JSON-RPC 2.0 object a line, read into a
// request and its parameters checked completely before anything goes to the
// board. Nothing here touches the link; the fuzz target drives it directly.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/endpoint_errors.h"
#include "common/json_value.h"
#include "model/register_fields.h"
#include "model/register_profile.h"

namespace endpoint {

struct RpcError {
    int code;
    std::string message;
};

// The longest line a client may send, without its '\n'.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

struct Request {
    json::Value id;
    bool notification = false; // no "id": nothing is answered
    std::string method;
    json::Value params; // an object (empty when the request had none)
};

// A line that is no request, with the id to answer it with (null when none
// could be read).
struct Rejected {
    json::Value id;
    RpcError error;
};

std::variant<Request, Rejected> parseRequest(const char* data, std::size_t size);

// A method's row in the method table (endpoint_methods.h): its name, how
// its params are read, who carries it out and how it is logged.
struct MethodRow;

// The rows of the methods the program asks the protocol for itself (the serve
// command's first reads, the recorder's samples, the server's event reads).
namespace Method {
extern const MethodRow* const Status;
extern const MethodRow* const Identify;
extern const MethodRow* const Read;
extern const MethodRow* const Write;
} // namespace Method

// Event kinds a client subscribes to, as bits.
enum EventKind : unsigned {
    RegisterEvents = 1,
    AlsLevelEvents = 2,
    FaultEvents = 4,
    ConnectionEvents = 8,
};

using Value = RegisterClass::Value;

struct FieldChange {
    fields::FieldRef ref;
    int value;
};
// The fields of one register changed together (one write).
struct RegisterChange {
    Value reg;
    std::vector<FieldChange> changes;
};

// A request's parameters, checked.
struct Command {
    const MethodRow* method = Method::Status;
    bool windowPace = false;                  // "pace": "window"
    std::vector<Value> registers;             // read
    std::vector<std::pair<Value, int>> values; // write; load (in the bulk-write order)
    bool readBack = true;                     // write
    std::vector<RegisterChange> changes;      // set
    profile::Header header;                   // load
    bool force = false;                       // load
    unsigned events = 0;                      // subscribe, unsubscribe
    std::string simulatorCommand;             // simulate: one line of the simulated board's console
    bool logged = true; // false: the window's own samples, which would flood the log
};

// Looks the method up in the method table and reads its params. Throws
// RpcError (MethodNotFound, InvalidParams) for what it refuses.
Command checkParams(const Request& request);

// The params of each method that takes some, read into the command; each
// throws RpcError (InvalidParams) for what it refuses.
namespace checks {
void read(const json::Value& params, Command& c);
void write(const json::Value& params, Command& c);
void set(const json::Value& params, Command& c);
void load(const json::Value& params, Command& c);
void events(const json::Value& params, Command& c); // subscribe, unsubscribe
void simulate(const json::Value& params, Command& c);
} // namespace checks

// The lines sent back, each ending in '\n'.
std::string resultLine(const json::Value& id, json::Value result);
std::string errorLine(const json::Value& id, const RpcError& error);
std::string eventLine(json::Value params);

// {"value": v, "fields": {...}} of a register as read.
json::Value registerJson(Value reg, int value);

} // namespace endpoint
