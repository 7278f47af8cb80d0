#pragma once
// The window's scripting endpoint: while the window is connected, scripts and
// bkl52x-cli reach the board through it. What a client writes is logged as
// one line per request, and the pages follow it as they follow the register
// map's edits. No thread of its own: the protocol and the server run theirs.

#include <QObject>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

#include "model/log_level.h"

class ConnectionSession;
class EndpointProtocol;
class EndpointServer;
class RegisterClass;

class WindowEndpoint : public QObject {
    Q_OBJECT
public:
    // How long the pages' following waits for more writes to come.
    static constexpr int kFollowDelayMs = 30;
    // The log takes the requests' lines in batches: at most kLinesPerBatch
    // lines every kLogBatchMs, the rest counted in one line. A line of the
    // log costs the GUI thread far more than a request costs the board, and
    // a script sends a thousand requests a second.
    static constexpr int kLogBatchMs = 100;
    static constexpr std::size_t kLinesPerBatch = 5;

    WindowEndpoint(RegisterClass& registers, ConnectionSession& session, QObject* parent = nullptr);
    // stop(); the session's read-data thread must have been stopped.
    ~WindowEndpoint() override;

    // Serves the connected port at its socket (logs where, or why not).
    void start(const QString& port);
    // Tells the clients the connection is over and closes the socket.
    void stop();
    bool serving() const;
    // The protocol the clients' requests go through, for the window's own
    // requests that must take their turn with them (the recorder's samples).
    EndpointProtocol& protocol() { return *m_protocol; }
    QString socketPath() const;
    void setGenericMode(bool on);

signals:
    void updateLogs(LogLevel level, const QString& text);
    void clientsChanged(int clients);
    // Clients have written registers; coalesced, on the GUI thread.
    void registersWritten();

private:
    void requestLogged(LogLevel level, const QString& text);
    void flushLog();

    RegisterClass& m_registers;
    ConnectionSession& m_session;
    bool m_followPending = false;
    std::vector<std::pair<LogLevel, QString>> m_lines; // the batch to log
    int m_linesLeftOut = 0;
    int m_errorsLeftOut = 0;
    bool m_flushPending = false;
    std::unique_ptr<EndpointProtocol> m_protocol;
    std::unique_ptr<EndpointServer> m_server;
};
