#pragma once
// The scripting endpoint as bkl52x-cli serve runs it, in-process: the
// simulated board on a pseudo-terminal, the real link, register model and
// session with its read-data thread, the protocol and the server on a socket
// in a private folder; and a plain client of the socket (endpoint_client.h).

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>

#include "api/endpoint_protocol.h"
#include "api/endpoint_server.h"
#include "endpoint_client.h"
#include "link/link_fixtures.h"
#include "session.h"

namespace testrig {

// A private runtime folder, XDG_RUNTIME_DIR while it lives: where the
// endpoint of a port is looked for and served.
class RuntimeFolder {
public:
    RuntimeFolder() : m_had(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")), m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    ~RuntimeFolder()
    {
        if (m_had)
            qputenv("XDG_RUNTIME_DIR", m_saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_saved;
};

} // namespace testrig

namespace apitest {

using namespace std::chrono_literals;
using linktest::waitUntil;

// The served board.
struct Rig : testrig::BoardSession {
    std::unique_ptr<EndpointProtocol> protocol;
    std::unique_ptr<EndpointServer> server;
    QTemporaryDir dir;
    std::string socketPath;

    explicit Rig(SimChip chip = SimChip::BKL520, const QString& server = QStringLiteral("cli"))
        : testrig::BoardSession(chip)
    {
        started = start();
        EndpointProtocol::Options options;
        options.port = QString::fromStdString(sim.slavePath());
        options.server = server;
        protocol = std::make_unique<EndpointProtocol>(registers, session, options);
        this->server = std::make_unique<EndpointServer>(*protocol);
        socketPath = (dir.path() + QStringLiteral("/board.sock")).toStdString();
        started = started && this->server->start(QString::fromStdString(socketPath), true).isEmpty();
    }
    ~Rig()
    {
        server->stop();
        close();
    }

    // The board has answered every frame it received; returns how many that is.
    std::size_t quietFrames()
    {
        waitUntil([&] { return sim.sent().size() >= sim.received().size(); }, 3000ms);
        return sim.received().size();
    }

    bool started = false;
};

} // namespace apitest
