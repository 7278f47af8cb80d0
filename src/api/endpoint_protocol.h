#pragma once
// The scripting endpoint's protocol over one board: each checked request
// (status, read, write, set, save, load, identify, simulate, ...) becomes its
// frames, their replies become the answer or a numbered error, and each
// request served becomes one line of the log. A request is served on the
// calling thread (the server's request thread, or the serve command before it
// accepts clients), whole or in slices of a few frames between which another
// request may have the board. Sending a frame and waiting for its reply is
// the session's frame exchange: reply-paced, or with the pages' pause for
// "pace": "window"; the connection's read-data thread decodes every reply, so
// the mirror, the pages and the register map follow what a client does
// exactly as they follow the pages' own requests.
//
// It also turns what the mirror learns from the chip into the endpoint's
// events (register values, comparator levels, fault flags), handed to the
// event sink on the decoding thread without blocking it.

#include <QObject>
#include <QString>

#include <atomic>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/endpoint_request.h"
#include "common/json_value.h"
#include "model/log_level.h"
#include "session/session_link.h"

class ConnectionSession;
class RegisterClass;

namespace endpoint {
struct MethodTable;
}

class EndpointProtocol : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReplyWait = SessionLink::kReplyWait;

    struct Options {
        QString port;                 // as status reports it
        QString server;               // "window" or "cli"
        std::chrono::milliseconds replyWait{kReplyWait};
    };

    // kind: an EventKind bit; line: the whole notification line.
    using EventSink = std::function<void(unsigned kind, const std::string& line)>;

    // The protocol hears the model and the session on their threads: it must
    // outlive their threads (stop the read-data thread before destroying it).
    EndpointProtocol(RegisterClass& registers, ConnectionSession& session, Options options, QObject* parent = nullptr);
    ~EndpointProtocol() override;

    // The frames a request sends in one slice at most (a unit of it, such as
    // a write and its read-back, is never split): between slices the board is
    // free for another request.
    static constexpr int kSliceFrames = 4;

    // A request being served, slice by slice.
    class Job {
    public:
        bool finished() const { return m_finished; }

    private:
        friend class EndpointProtocol;
        endpoint::Command command;
        std::function<bool()> abandoned;
        json::Value result = json::Value::object();
        profile::Header header;          // save
        profile::RegisterValues saved;   // save
        std::size_t next = 0; // the next unit
        bool wrote = false;
        bool m_finished = false;
    };

    // Serves one checked request (those the server carries out for their
    // client answer true here) whole and returns its result. Throws
    // endpoint::RpcError.
    json::Value serve(const endpoint::Command& command);

    // The same in slices: begin(), then runSlice() until it returns true
    // (the result is then in result()). abandoned, when set, is asked before
    // each frame of a request that only reads: once it says the client has
    // gone the request ends with error 3. runSlice throws endpoint::RpcError
    // (and the job is finished).
    std::unique_ptr<Job> begin(const endpoint::Command& command, std::function<bool()> abandoned = {});
    bool runSlice(Job& job);
    static json::Value result(Job& job) { return std::move(job.result); }

    // Runs one line of the simulated board's console: true and what it
    // printed, or false and why it was not understood.
    using Simulator = std::function<bool(const std::string& command, std::string& output)>;
    // Set before serving (bkl52x-cli serve --sim): without it simulate answers 5.
    void setSimulator(Simulator simulator) { m_simulator = std::move(simulator); }

    // The port status reports; set while no request is served.
    void setPort(const QString& port) { m_options.port = port; }

    // Set before the first event can come; called on the decoding thread.
    void setEventSink(EventSink sink);
    // The window's generic read/write mode: requests that reach the board get
    // error 4 while it is on.
    void setGenericMode(bool on) { m_genericMode.store(on); }
    bool genericMode() const { return m_genericMode.load(); }
    void setClientCount(int n) { m_clients.store(n); }
    // Ends the wait of a request now and every later one with error 3 (the
    // server is going away). reset() serves again, a new connection: the
    // levels and flags events compare with are forgotten too.
    void abort();
    void reset();
    // {"type": "connection", "connected": ...} to the subscribers.
    void announceConnection(bool connected);

    // A request refused before it reached the protocol (bad params, unknown
    // method): logged as the others.
    void noteRefused(const std::string& method, const endpoint::RpcError& error);

    // One line per request served, as the window's log shows it.
    static QString describe(const endpoint::Command& command);

signals:
    // A request has been served (or refused): one line for the log.
    void requestLogged(LogLevel level, const QString& text);
    // A request has written registers: the pages should follow the mirror.
    void registersWritten();

private:
    // One frame and the reply to it through the session's frame exchange;
    // returns the reply's value. Throws
    // RpcError: 3 when the link is gone (also while waiting), 1 for no or a
    // bad reply. With noReplyIsNull, a missing reply returns nullopt instead.
    // With store, the register's value goes into the mirror once the frame
    // went out (before its reply is awaited).
    std::optional<int> exchange(int command, int d0, int d1, int replyCode, const std::string& what,
                                bool noReplyIsNull = false, std::optional<std::pair<endpoint::Value, int>> store = {});
    int readRegister(endpoint::Value reg);
    void writeRegister(endpoint::Value reg, int value);
    // Writes and, unless readBack is false, reads back: {"written", "read_back", "verified"}.
    json::Value writeEntry(endpoint::Value reg, int value, bool readBack);
    std::optional<int> readIdentifier();
    std::string readFirmware();

    // The methods' units, as the method table names them.
    friend struct endpoint::MethodTable;
    void serveStatus(Job& job, std::size_t unit);
    void serveNames(Job& job, std::size_t unit);
    void serveSimulate(Job& job, std::size_t unit);
    void serveIdentify(Job& job, std::size_t unit);
    void serveRead(Job& job, std::size_t unit);
    void serveWrite(Job& job, std::size_t unit);
    void serveSet(Job& job, std::size_t unit);
    void serveSave(Job& job, std::size_t unit);
    void serveLoad(Job& job, std::size_t unit);
    void finishJob(Job& job);
    void failJob(Job& job, const endpoint::RpcError& error);
    void loadCheck(const endpoint::Command& command);

    void checkUsable() const;
    bool linkGone() const;
    json::Value status() const;

    void registerDecoded(int reg, int value);                // decoding thread
    void linkLost();                                         // read-data thread
    void emitEvent(unsigned kind, json::Value params);

    RegisterClass& m_registers;
    ConnectionSession& m_session;
    Options m_options;
    std::mutex m_serveMutex;   // held for a slice of a request
    bool m_windowPace = false; // of the request being served
    std::function<bool()> m_abandoned; // of the request being served, when it only reads
    int m_sliceFrames = 0;             // frames sent in this slice
    Simulator m_simulator;

    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_lost{false};

    std::atomic<bool> m_genericMode{false};
    std::atomic<int> m_clients{0};

    std::mutex m_eventMutex; // guards the sink and the last levels and flags
    EventSink m_sink;
    std::array<int, 2> m_lastLevel{{-1, -1}};
    int m_lastFaults = 0;
};
