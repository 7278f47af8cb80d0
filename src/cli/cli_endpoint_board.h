#pragma once
// The board through the endpoint of the program that serves its port (the
// window while connected, or bkl52x-cli serve): the commands run unchanged,
// each register read or write one request, without opening the port and so
// without its open wait. The server paces the frames by the replies.

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/endpoint_client.h"
#include "cli/cli_board.h"

struct CliError;

class EndpointBoard : public CliBoard {
public:
    // The longest a request waits for its answer: the server serves the
    // requests of all its clients one whole request at a time.
    static constexpr std::chrono::milliseconds kRequestWait{30000};
    // How long a socket may take to answer `status` before the port counts
    // as not served.
    static constexpr std::chrono::milliseconds kProbeWait{1000};

    // The board of port when a program serves it: its socket accepts and
    // answers `status`, connected. nullptr otherwise (no socket, a stale one,
    // no answer): the port is then opened as before.
    // folder: the socket folder (empty: the user's).
    static std::unique_ptr<EndpointBoard> forPort(const QString& port, const QString& folder, bool trace,
                                                  SignalWatcher* interrupts);
    // The endpoint at socket (--socket). Throws CliError (ExitPort) when it
    // cannot be reached or serves no connected board.
    static std::unique_ptr<EndpointBoard> atSocket(const QString& socket, bool trace, SignalWatcher* interrupts);

    const endpoint::ServerStatus& status() const { return m_status; }
    const QString& socket() const { return m_client->path(); }

    int readRegister(cli::Value reg) override;
    // Several registers in one request, in the order given; nullopt where the
    // answer holds no value. Throws CliError as the others do.
    std::vector<std::optional<int>> readRegisters(const std::vector<cli::Value>& regs);
    void writeRegister(cli::Value reg, int value) override;
    std::optional<int> readIdentifier(bool firmwareNext) override;
    std::array<int, 3> readFirmware() override;

private:
    EndpointBoard(std::unique_ptr<endpoint::Client> client, endpoint::ServerStatus status, SignalWatcher* interrupts);
    json::Value call(const std::string& method, const json::Value& params);
    // Reads identifier and firmware in one request.
    void identify();

    std::unique_ptr<endpoint::Client> m_client;
    endpoint::ServerStatus m_status;
    // The firmware the last identify brought, for the readFirmware that follows.
    std::optional<int> m_identifier;
    std::optional<std::array<int, 3>> m_firmware;
    bool m_firmwareKnown = false;
};

// The CliError for an error of the endpoint: the server's device errors exit
// 1, a lost connection 1 as a lost link does, the window's generic mode 3 as
// a port held by another program does, a request the server refuses 2.
CliError cliErrorOf(const endpoint::ClientError& e);

// Every live endpoint in the socket folder (empty: the user's) with its
// status, for `ports`.
std::vector<std::pair<QString, endpoint::ServerStatus>> servedEndpoints(const QString& folder);
