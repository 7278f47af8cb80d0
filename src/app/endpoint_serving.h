#pragma once
// The window's scripting endpoint: while the window is connected, scripts and
// bkl52x-cli reach the board through it. What a client writes is logged as
// one line per request, and the pages follow it as they follow the register
// map's edits. No thread of its own: the engine and the server run theirs.

#include <QObject>
#include <QString>

#include <memory>

#include "model/log_level.h"

class ConnectionSession;
class EndpointEngine;
class EndpointServer;
class RegisterClass;

class WindowEndpoint : public QObject {
    Q_OBJECT
public:
    // How long the pages' following waits for more writes to come.
    static constexpr int kFollowDelayMs = 30;

    WindowEndpoint(RegisterClass& registers, ConnectionSession& session, QObject* parent = nullptr);
    // stop(); the session's read-data thread must have been stopped.
    ~WindowEndpoint() override;

    // Serves the connected port at its socket (logs where, or why not).
    void start(const QString& port);
    // Tells the clients the connection is over and closes the socket.
    void stop();
    bool serving() const;
    QString socketPath() const;
    void setGenericMode(bool on);

signals:
    void updateLogs(LogLevel level, const QString& text);
    void clientsChanged(int clients);
    // Clients have written registers; coalesced, on the GUI thread.
    void registersWritten();

private:
    RegisterClass& m_registers;
    ConnectionSession& m_session;
    bool m_followPending = false;
    std::unique_ptr<EndpointEngine> m_engine;
    std::unique_ptr<EndpointServer> m_server;
};
