#pragma once
// The endpoint's methods, one row each: the name a client sends, how its
// params are read, who carries it out (the server for the client itself, or
// the protocol on the board, unit by unit), whether it changes the chip, and
// how the log names it. A method is added as one row of the table in
// endpoint_methods.cpp; the request checks, the server, the protocol and the
// unknown-method message all read it.

#include <QString>

#include <cstddef>
#include <string>

#include "api/endpoint_protocol.h"
#include "api/endpoint_request.h"

namespace endpoint {

// What a client has asked of the server for itself.
struct ClientState {
    unsigned subscribed = 0; // EventKind bits
    bool holding = false;    // sent "hold"
};

// How a request served by the protocol is logged once it is done (a failure
// is always logged with its reason).
enum class Logged : unsigned char {
    Never,    // asked all the time, it would flood the log
    Done,     // "Script: <description>"
    Verified, // and whether what was written reads back the same
};

struct MethodRow {
    const char* name;
    // Reads its params into the command ("pace" is read for every method);
    // nullptr for a method that takes none.
    void (*checkParams)(const json::Value& params, Command& command);
    // Carried out by the server for the client that sent it and answered
    // true; nothing reaches the board. nullptr: served by the protocol.
    void (*forClient)(ClientState& client, const Command& command);
    // Changes nothing on the chip: its only outcome is its answer, so it may
    // be abandoned once nobody waits for that.
    bool onlyReads;
    // Changes what the board reports (the simulated board's inputs): the
    // server reads the flags and comparators right after, for their events.
    bool changesReports;
    // The units the protocol serves it in (a register read, a write and its
    // read-back, ...), known when it begins; nullptr: one.
    std::size_t (*units)(const Command& command);
    // Serves one unit; nullptr exactly for the methods the server carries
    // out (handed to the protocol directly, they answer true).
    void (EndpointProtocol::*serve)(EndpointProtocol::Job& job, std::size_t unit);
    // What follows "Script: " in the log; nullptr: the name.
    QString (*describe)(const Command& command);
    Logged logged;
};

// nullptr for a name no method has.
const MethodRow* methodNamed(const std::string& name);
// Every method's name, in the table's order: "status, identify, ...".
std::string methodNames();

} // namespace endpoint
