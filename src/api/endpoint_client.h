#pragma once
// A client of the scripting endpoint: JSON-RPC 2.0 over a Unix stream socket,
// one JSON object a line. Requests go one at a time and are answered in order;
// the event notifications that arrive meanwhile are kept until taken. Used by
// bkl52x-cli to reach a served board and by tests that talk to a server.
// Blocking, for one thread; every wait is bounded.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "api/endpoint_errors.h"
#include "common/json_value.h"

namespace endpoint {

// A request that did not get its result: the server's JSON-RPC error (code
// and message as sent), or one of the client's own codes below.
struct ClientError {
    int code;
    QString message;
};

// The server's identity and state, as its `status` answers.
struct ServerStatus {
    bool connected = false;
    QString port;
    QString chip;     // empty for null
    QString firmware; // empty for null
    QString server;   // "window" or "cli"
    bool genericMode = false;
    int clients = 0;
};

// The server's error codes (its JSON-RPC errors) are its members too:
// Client::InvalidParams.
class Client : public ErrorCodes {
public:
    // The client's own, outside the server's range.
    static constexpr int ConnectionClosed = -1; // the socket closed or failed
    static constexpr int TimedOut = -2;         // no answer within the time given
    static constexpr int Cancelled = -3;        // the cancel check asked to stop waiting
    static constexpr int BadAnswer = -4;        // a line that is no JSON-RPC response

    // A line longer than this from the server ends the connection.
    static constexpr int MaxLineBytes = 1 << 20;
    // Events not yet taken beyond this many drop the oldest.
    static constexpr std::size_t MaxQueuedEvents = 10000;

    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects to the socket at path. Refuses a server that runs as another
    // user. Returns an empty string, or why it could not connect.
    QString connectTo(const QString& path, std::chrono::milliseconds timeout);
    bool isConnected() const { return m_fd >= 0; }
    void close();
    const QString& path() const { return m_path; }

    // Asked about every 50 ms while a call waits; true ends the wait with
    // Cancelled (the server still finishes the request).
    void setCancelCheck(std::function<bool()> check) { m_cancel = std::move(check); }
    // Each line sent and received, prefixed "-> " or "<- ", written to trace.
    void setTrace(std::FILE* trace) { m_trace = trace; }

    // Sends the request and waits for its response. Returns the result;
    // throws ClientError for an error response or when none comes. After
    // ConnectionClosed, TimedOut or BadAnswer the connection is closed.
    // The request is written {"id","jsonrpc","method","params"}, params with
    // their members in the order given; a null params is sent as {}.
    json::Value call(const std::string& method, const json::Value& params, std::chrono::milliseconds timeout);

    // `status`, decoded; throws ClientError as call() does.
    ServerStatus status(std::chrono::milliseconds timeout);

    // The next event notification's params, waiting at most timeout for one.
    // An event whose params are no object gives an empty object.
    std::optional<json::Value> nextEvent(std::chrono::milliseconds timeout);

private:
    // Reads what is there into m_buffer, waiting at most until deadline.
    // Returns false at the deadline; throws ClientError when the socket fails.
    bool readSome(std::chrono::steady_clock::time_point deadline);
    // Takes one whole line out of m_buffer, if there is one.
    std::optional<QByteArray> takeLine();
    // Handles a line: a notification is queued; returns the response it is.
    std::optional<json::Value> sortLine(const QByteArray& line);
    void sendLine(const QByteArray& line, std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void fail(int code, const QString& message);
    void trace(const char* direction, const QByteArray& line);

    int m_fd = -1;
    QString m_path;
    QByteArray m_buffer;
    std::deque<json::Value> m_events;
    long long m_nextId = 1;
    std::function<bool()> m_cancel;
    std::FILE* m_trace = nullptr;
};

} // namespace endpoint
