/*
 * Carries out the board requests through another program that holds the port, as calls with JSON
 * parameters over its local socket. Both factories probe the socket first and make a board only if
 * the server answers and reports a connected board. After that, requests pass through call(),
 * which turns client errors into the CliErrors the commands know. The server's answers are checked
 * member by member before use. An identify request brings identifier and firmware together, and
 * the firmware is kept for the readFirmware() that follows.
 */
#include "cli/cli_endpoint_board.h"

#include <QDir>
#include <QFileInfo>

#include "api/endpoint_path.h"
#include "cli/cli_error.h"
#include "cli/signal_watcher.h"

using cli::Value;
using endpoint::Client;
using endpoint::ClientError;

namespace {

// A connected client for the socket with its status, or why not.
std::unique_ptr<Client> connectAndAsk(const QString& socket, endpoint::ServerStatus& status, QString& why)
{
    // An empty text from connectTo() means success. A server that accepts the connection but
    // doesn't answer the status request counts as unreachable as well, with the reason in why.
    auto client = std::make_unique<Client>();
    why = client->connectTo(socket, EndpointBoard::kProbeWait);
    if (!why.isEmpty())
        return nullptr;
    try {
        status = client->status(EndpointBoard::kProbeWait);
    } catch (const ClientError& e) {
        why = e.message;
        return nullptr;
    }
    return client;
}

// A member of an object, or nullptr (no such member, or v no object).
const json::Value* memberOf(const json::Value* v, const char* key)
{
    return v ? v->find(key) : nullptr;
}

std::optional<std::array<int, 3>> parseFirmware(const json::Value* v)
{
    // Takes exactly three dotted numbers, each 0..255: "1.2.3" gives {1, 2, 3}, while "1.2" and
    // "1.2.300" give nullopt.
    if (!v || !v->isString())
        return std::nullopt;
    const QStringList parts = QString::fromStdString(v->text()).split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    std::array<int, 3> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        bool ok = false;
        out[i] = parts[static_cast<int>(i)].toInt(&ok);
        if (!ok || out[i] < 0 || out[i] > 255)
            return std::nullopt;
    }
    return out;
}

// A register value from the server: an integer 0..255.
std::optional<int> byteOf(const json::Value* v)
{
    // A missing member, one that is no number and one out of range all end as nullopt, so callers
    // have a single case to refuse.
    const auto n = v && v->isNumber() ? v->integer(0, 255) : std::nullopt;
    if (!n)
        return std::nullopt;
    return static_cast<int>(*n);
}

// A register's entry in a read or write result: result[name][key].
const json::Value* entryOf(const json::Value& result, const std::string& name, const char* key)
{
    return memberOf(result.find(name), key);
}

// The params of a read of these registers: {"registers": [names...]}.
json::Value readParams(const std::vector<std::string>& names)
{
    json::Value list = json::Value::array();
    for (const std::string& name : names)
        list.append(name);
    json::Value params = json::Value::object();
    params.insert("registers", std::move(list));
    return params;
}

CliError badAnswer(const QString& what)
{
    return CliError::device(CliError::Kind::BadReply, QStringLiteral("the server's answer to the %1 makes no sense").arg(what));
}

} // namespace

CliError cliErrorOf(const ClientError& e)
{
    // The kind chosen here steers the callers: a device error has to become NoReply, because
    // readIdentifier() takes that kind to mean that no chip is there. Trouble with the socket
    // itself becomes ConnectionLost, as when a port opened directly goes away.
    switch (e.code) {
    case Client::DeviceError: return CliError::device(CliError::Kind::NoReply, e.message);
    case Client::NotConnected:
    case Client::ConnectionClosed:
    case Client::TimedOut:
    case Client::BadAnswer:
        return CliError::device(CliError::Kind::ConnectionLost, QStringLiteral("connection lost (%1)").arg(e.message));
    case Client::GenericMode:
        return {CliError::Kind::Refused,
                QStringLiteral("the program that serves the port refuses requests: %1").arg(e.message), ExitPort};
    case Client::InvalidParams: return CliError::usage(QStringLiteral("the server refused the request: %1").arg(e.message));
    default:
        return CliError::device(CliError::Kind::BadReply,
                                QStringLiteral("the server refused the request (error %1: %2)").arg(e.code).arg(e.message));
    }
}

// The cancel check keeps the plain pointer to the watcher, so the watcher has to outlive this
// board's use of the client. Without a watcher no check is set.
EndpointBoard::EndpointBoard(std::unique_ptr<Client> client, endpoint::ServerStatus status, SignalWatcher* interrupts)
    : CliBoard(interrupts), m_client(std::move(client)), m_status(std::move(status))
{
    // Ctrl-C ends the wait for an answer; the server still finishes the
    // request, which it serves whole.
    if (interrupts)
        m_client->setCancelCheck([interrupts] { return interrupts->caught() != 0; });
}

std::unique_ptr<EndpointBoard> EndpointBoard::forPort(const QString& port, const QString& folder, bool trace,
                                                      SignalWatcher* interrupts)
{
    endpoint::ServerStatus status;
    QString why;
    const QString socket = (folder.isEmpty() ? endpoint::socketFolder() : folder) + QLatin1Char('/') +
                           endpoint::socketName(port) + QStringLiteral(".sock");
    auto client = connectAndAsk(socket, status, why);
    // Nothing listening and a server without a connected board look the same to the caller:
    // nullptr, with the reason dropped. atSocket(), where the user named the endpoint, throws for
    // both instead.
    if (!client || !status.connected)
        return nullptr;
    // Switched on after the probe, so the status request doesn't appear in the trace.
    if (trace)
        client->setTrace(stderr);
    return std::unique_ptr<EndpointBoard>(new EndpointBoard(std::move(client), status, interrupts));
}

std::unique_ptr<EndpointBoard> EndpointBoard::atSocket(const QString& socket, bool trace, SignalWatcher* interrupts)
{
    endpoint::ServerStatus status;
    QString why;
    auto client = connectAndAsk(socket, status, why);
    if (!client)
        throw CliError{CliError::Kind::Port, QStringLiteral("cannot reach the endpoint %1: %2").arg(socket, why), ExitPort};
    // Reaching the server isn't enough; without a board behind it each request would fail later
    // with a less clear message.
    if (!status.connected)
        throw CliError{CliError::Kind::Port, QStringLiteral("the endpoint %1 serves no connected board").arg(socket), ExitPort};
    if (trace)
        client->setTrace(stderr);
    return std::unique_ptr<EndpointBoard>(new EndpointBoard(std::move(client), status, interrupts));
}

json::Value EndpointBoard::call(const std::string& method, const json::Value& params)
{
    checkInterrupted();
    try {
        return m_client->call(method, params, kRequestWait);
    } catch (const ClientError& e) {
        // The wait is cancelled when a signal has been caught, so checkInterrupted() throws from
        // here with the signal's name and exit code. Other client errors go on to the translation
        // below.
        if (e.code == Client::Cancelled)
            checkInterrupted();
        throw cliErrorOf(e);
    }
}

int EndpointBoard::readRegister(Value reg)
{
    const std::string name = RegisterClass::valueName(reg).toStdString();
    const json::Value result = call("read", readParams({name}));
    // Covers an answer without this register as well as one with an unusable value; both are a bad
    // answer, not a missing reply.
    const auto value = byteOf(entryOf(result, name, "value"));
    if (!value)
        throw badAnswer(QStringLiteral("read of ") + QString::fromStdString(name));
    return *value;
}

// Reads all the registers in one request. The result has one element per entry of regs, in the
// same order; a register the answer lacks or gives badly becomes nullopt in its place instead of
// failing the rest.
std::vector<std::optional<int>> EndpointBoard::readRegisters(const std::vector<Value>& regs)
{
    std::vector<std::string> names;
    names.reserve(regs.size());
    for (Value reg : regs)
        names.push_back(RegisterClass::valueName(reg).toStdString());
    const json::Value result = call("read", readParams(names));
    std::vector<std::optional<int>> values;
    values.reserve(regs.size());
    for (const std::string& name : names)
        values.push_back(byteOf(entryOf(result, name, "value")));
    return values;
}

void EndpointBoard::writeRegister(Value reg, int value)
{
    const std::string name = RegisterClass::valueName(reg).toStdString();
    // The write alone: the commands read back and compare as they always do.
    json::Value params = json::Value::object();
    params.insert("read_back", false);
    params.insert("values", json::Value::object()).insert(name, value);
    const json::Value result = call("write", params);
    // The server has to echo the value written. An absent or malformed echo is an empty optional,
    // which never equals an int, so it is refused like a wrong number.
    if (byteOf(entryOf(result, name, "written")) != value)
        throw badAnswer(QStringLiteral("write of ") + QString::fromStdString(name));
}

void EndpointBoard::identify()
{
    const json::Value o = call("identify", json::Value::object());
    // Marked as known even if the firmware text is missing or unreadable; readFirmware() then
    // reports that instead of asking a second time.
    m_firmwareKnown = true;
    m_firmware = parseFirmware(o.find("firmware"));
    const json::Value* id = o.find("identifier");
    // No identifier, or null, means that no chip answered and clears an older one. A value that is
    // there but is no byte is an error.
    if (!id || id->isNull()) {
        m_identifier.reset();
        return;
    }
    const auto v = byteOf(id);
    if (!v)
        throw badAnswer(QStringLiteral("identifier request"));
    m_identifier = *v;
}

std::optional<int> EndpointBoard::readIdentifier(bool firmwareNext)
{
    // One identify serves both questions: m_firmware is left filled for the readFirmware() that
    // the caller promised to make next.
    if (firmwareNext) {
        identify();
        return m_identifier;
    }
    // The identifier alone, as the port's own link reads it; a device error
    // (no reply) means no chip, as there.
    m_firmwareKnown = false;
    try {
        return readRegister(Value::MFDVID);
    } catch (const CliError& e) {
        // Only silence from the device means no chip. A lost connection, a refusal or a signal has
        // to reach the caller.
        if (e.kind == CliError::Kind::NoReply)
            return std::nullopt;
        throw;
    }
}

std::array<int, 3> EndpointBoard::readFirmware()
{
    // The identify just made brought the firmware too.
    if (!m_firmwareKnown)
        identify();
    // The kept version is used once, so a later call asks the server again. Clearing the flag
    // before the check below makes that hold after a failure too.
    m_firmwareKnown = false;
    if (!m_firmware)
        throw CliError::device(CliError::Kind::NoReply, QStringLiteral("no reply to the firmware version request"));
    return *m_firmware;
}

std::vector<std::pair<QString, endpoint::ServerStatus>> servedEndpoints(const QString& socketFolder)
{
    std::vector<std::pair<QString, endpoint::ServerStatus>> out;
    const QDir folder(socketFolder.isEmpty() ? endpoint::socketFolder() : socketFolder);
    // QDir::System is needed because Qt counts sockets as system files and would leave them out of
    // the listing. Sorting by name keeps the order steady from call to call.
    for (const QFileInfo& f : folder.entryInfoList({QStringLiteral("*.sock")}, QDir::System | QDir::Files, QDir::Name)) {
        endpoint::ServerStatus status;
        QString why;
        // A socket file whose server is gone fails the probe and is skipped without an error. A
        // server that answers is listed even if its status says that no board is connected.
        if (connectAndAsk(f.filePath(), status, why))
            out.emplace_back(f.filePath(), status);
    }
    return out;
}
