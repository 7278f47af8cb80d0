#pragma once
// The endpoint's requests: one JSON-RPC 2.0 object a line, read into a
// request and its parameters checked completely before anything goes to the
// board. Nothing here touches the link; the fuzz target drives it directly.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/json_value.h"
#include "model/register_fields.h"
#include "model/register_profile.h"

namespace endpoint {

// The error codes a client sees.
enum ErrorCode : int {
    ParseError = -32700,     // the line is no JSON
    InvalidRequest = -32600, // no request (or a line too long)
    MethodNotFound = -32601,
    InvalidParams = -32602,  // nothing was sent to the board
    DeviceError = 1,         // the device answered wrongly or not at all
    NotConnected = 3,        // not connected, or the connection was lost
    GenericMode = 4,         // the window's generic read/write mode is on
    NotSimulated = 5,        // simulate on a board that is not the simulated one
};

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

enum class Method { Status, Identify, Read, Write, Set, Save, Load, Subscribe, Unsubscribe, Hold, Simulate, Names };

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
    Method method = Method::Status;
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

// Throws RpcError (MethodNotFound, InvalidParams) for what it refuses.
Command checkParams(const Request& request);

// Whether a request of this method changes nothing on the chip: its only
// outcome is its answer, so it may be abandoned once nobody waits for that.
bool onlyReads(Method method);

// The lines sent back, each ending in '\n'.
std::string resultLine(const json::Value& id, json::Value result);
std::string errorLine(const json::Value& id, const RpcError& error);
std::string eventLine(json::Value params);

// {"value": v, "fields": {...}} of a register as read.
json::Value registerJson(Value reg, int value);

} // namespace endpoint
