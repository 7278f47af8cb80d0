/*
 * Carries out requests on the board through single frame exchanges and turns decoded register
 * values into events. begin() wraps a command in a Job, and runSlice() is called until it returns
 * true, serving the units of the command's method row in order. The serving functions reach the
 * board through exchange(), which reports failures by throwing RpcError. m_serveMutex keeps slices
 * apart, while m_eventMutex guards the sink and the last reported levels and faults, because
 * decoded values arrive on another thread. The abort and lost flags end a wait early and stay set
 * until reset().
 */
#include "api/endpoint_protocol.h"

#include <QDateTime>

#include "api/endpoint_methods.h"
#include "api/endpoint_names.h"

#include "model/als_level.h"
#include "model/chip_ids.h"
#include "model/register_class.h"
#include "model/register_fields.h"
#include "model/register_table.h"
#include "session/connection_session.h"
#include "session/frame_exchange.h"

using endpoint::Command;
using endpoint::RpcError;
using endpoint::Value;

namespace {

std::string nameOf(Value v)
{
    return RegisterClass::valueName(v).toStdString();
}

int commandCode(const QString& name)
{
    return ConnectionSession::commandCode(name).value();
}

int replyCode(const QString& name)
{
    return ConnectionSession::replyCode(name).value();
}

int registerCommand(Value reg)
{
    return regtable::commandCode(reg);
}

int registerReply(Value reg)
{
    return regtable::replyCode(reg);
}

QString hexText(int v)
{
    return profile::hexByte(v);
}

} // namespace

EndpointProtocol::EndpointProtocol(RegisterClass& registers, ConnectionSession& session, Options options, QObject* parent)
    : QObject(parent), m_registers(registers), m_session(session), m_options(std::move(options))
{
    // Direct: these run on the decoding thread and only note and hand over.
    connect(&m_registers, &RegisterClass::registerDecoded, this,
            [this](int reg, int value) { registerDecoded(reg, value); }, Qt::DirectConnection);
    // Direct as well, so the lost flag is set at once in the emitting thread, even while this
    // object's own thread is blocked waiting for a reply.
    connect(&m_session, &ConnectionSession::disconnectedInterrupt, this, [this] { linkLost(); },
            Qt::DirectConnection);
}

EndpointProtocol::~EndpointProtocol() = default;

void EndpointProtocol::setEventSink(EventSink sink)
{
    // The sink is called with this mutex held, so once the lock is obtained no call to the old
    // sink is still running.
    std::lock_guard<std::mutex> guard(m_eventMutex);
    m_sink = std::move(sink);
}

void EndpointProtocol::abort()
{
    // The flag is set before the wake, so a woken wait finds it when it asks its stop check.
    m_aborted.store(true);
    m_session.frames().wake();
}

void EndpointProtocol::reset()
{
    m_aborted.store(false);
    m_lost.store(false);
    std::lock_guard<std::mutex> guard(m_eventMutex);
    // The levels return to -1 and the fault bits to 0, so a first reading without faults raises no
    // fault event.
    m_lastLevel = {{-1, -1}};
    m_lastFaults = 0;
}

void EndpointProtocol::linkLost()
{
    m_lost.store(true);
}

// Any one of the three signs is enough. m_lost is remembered until reset(), even if the session is
// open again before that.
bool EndpointProtocol::linkGone() const
{
    return m_lost.load() || !m_session.isOpen() || m_session.linkLost();
}

// The order decides which error a client hears. Generic mode is tested before the state of the
// decoding, because it can be the reason the decoding is off and has an error code of its own.
void EndpointProtocol::checkUsable() const
{
    if (linkGone() || (m_options.server == QLatin1String("window") && !m_session.isConnected()))
        throw RpcError{endpoint::NotConnected, "not connected to a board"};
    if (m_genericMode.load())
        throw RpcError{endpoint::GenericMode, "the window's generic read/write mode is on"};
    if (!m_session.readDataOn())
        throw RpcError{endpoint::NotConnected, "not connected to a board"};
}

// Sends one frame and waits for its reply. An empty return is possible only with noReplyIsNull;
// all other failures throw, so callers that leave it false may dereference the result directly.
std::optional<int> EndpointProtocol::exchange(int command, int d0, int d1, int reply, const std::string& what,
                                            bool noReplyIsNull, std::optional<std::pair<Value, int>> store)
{
    checkUsable();
    // Nobody waits for the answer of a request that only reads: it ends here.
    if (m_abandoned && m_abandoned())
        throw RpcError{endpoint::NotConnected, "the client has gone"};
    // Counted before sending, so a frame that fails counts too. runSlice() compares the total with
    // kSliceFrames.
    ++m_sliceFrames;

    FrameExchange::Frame frame;
    frame.command = command;
    frame.d0 = d0;
    frame.d1 = d1;
    frame.replyCode = reply;
    frame.pacing = m_windowPace ? RegisterClass::Pacing::Window : RegisterClass::Pacing::Reply;
    // The endpoint logs one line per request, not one per reply.
    frame.quiet = true;
    // Stored as the map stores its edits (the pages show it, and their next
    // write of a field of this register sends it), and only once the frame
    // went out: a value that never reached the chip must not go out with a
    // later bulk write.
    if (store)
        frame.onSent = [&] { m_registers.storeRegisterValue(store->first, store->second); };
    const FrameExchange::Result r =
        m_session.frames().exchange(frame, m_options.replyWait, [this] { return m_aborted.load() || m_lost.load(); });

    // A reply that arrived but is not good is the device's error and is not treated as silence,
    // even with noReplyIsNull.
    if (r.answered()) {
        if (!r.good)
            throw RpcError{endpoint::DeviceError, "bad reply to the " + what};
        return r.reply->value();
    }
    // The link is asked about again because it may have gone during the wait. This comes before
    // the other causes so that a missing reply on a dead link is reported as a lost connection.
    if (r.end == FrameExchange::End::Stopped || r.end == FrameExchange::End::LinkLost || linkGone())
        throw RpcError{endpoint::NotConnected, "connection lost"};
    // The decoding stopped meanwhile: the window disconnected, or turned its
    // generic mode on.
    if (m_genericMode.load())
        throw RpcError{endpoint::GenericMode, "the window's generic read/write mode is on"};
    if (!m_session.readDataOn())
        throw RpcError{endpoint::NotConnected, "connection closed"};
    if (r.end == FrameExchange::End::NotSent)
        throw RpcError{endpoint::DeviceError, "could not send the " + what};
    // Reached only when the link is up, the decoding is on and the frame went out, so an empty
    // result means that the device itself kept silent.
    if (noReplyIsNull)
        return std::nullopt;
    throw RpcError{endpoint::DeviceError, "no reply to the " + what};
}

int EndpointProtocol::readRegister(Value reg)
{
    return *exchange(registerCommand(reg), READ, DONTCARE, registerReply(reg), "read of " + nameOf(reg));
}

// Waits for the register's reply as a read does. The value is stored in the register map when the
// frame is sent, so it stays there even if the reply then fails to come.
void EndpointProtocol::writeRegister(Value reg, int value)
{
    exchange(registerCommand(reg), WRITE, value, registerReply(reg), "write of " + nameOf(reg), false,
             std::make_pair(reg, value));
}

// The order is fixed: the write must have been answered before the read-back is sent. Without
// readBack the entry has no "verified" member, and finishJob() passes over it.
json::Value EndpointProtocol::writeEntry(Value reg, int value, bool readBack)
{
    json::Value entry = json::Value::object();
    writeRegister(reg, value);
    entry.insert("written", value);
    if (!readBack)
        return entry;
    const int back = readRegister(reg);
    entry.insert("read_back", back);
    // XOR leaves the bits that differ, and the mask keeps those that count. Written 0x13 and read
    // back 0x93 differ in 0x80: verified with a mask of 0x7F, not with 0xFF.
    entry.insert("verified", ((back ^ value) & profile::verifiedBits(reg)) == 0);
    return entry;
}

// Silence gives an empty result so that the caller can choose its own answer; a lost link or a bad
// reply still throws.
std::optional<int> EndpointProtocol::readIdentifier()
{
    return exchange(registerCommand(Value::MFDVID), READ, DONTCARE, registerReply(Value::MFDVID),
                    "identifier request", true);
}

// Takes three exchanges, joined in the order asked: replies 1, 4 and 2 give "1.4.2". If one of
// them fails, the exception leaves no partial text.
std::string EndpointProtocol::readFirmware()
{
    std::string text;
    const char* parts[][2] = {{"CMD_Major", "RSP_Major"}, {"CMD_Feature", "RSP_Feature"}, {"CMD_Minor", "RSP_Minor"}};
    for (const auto& part : parts) {
        const int v = *exchange(commandCode(QLatin1String(part[0])), READ, DONTCARE, replyCode(QLatin1String(part[1])),
                                "firmware version request");
        text += (text.empty() ? "" : ".") + std::to_string(v);
    }
    return text;
}

// Answers from the register map and flags without sending a frame, so it works with no board
// connected; the chip and firmware are then null.
json::Value EndpointProtocol::status() const
{
    const int id = m_registers.MFDVID();
    json::Value o = json::Value::object();
    const bool connected = !linkGone() && (m_options.server != QLatin1String("window") || m_session.isConnected());
    o.insert("connected", connected);
    o.insert("port", m_options.port.toStdString());
    o.insert("chip", connected && isKnownChip(id) ? json::Value(chipName(id).toStdString()) : json::Value());
    // Three zeros count as not yet read, so the firmware is null rather than "0.0.0".
    const bool firmwareKnown = m_registers._sw_maj_ver() || m_registers._sw_feat_ver() || m_registers._sw_min_ver();
    const std::string firmware = std::to_string(m_registers._sw_maj_ver()) + "." +
                                 std::to_string(m_registers._sw_feat_ver()) + "." + std::to_string(m_registers._sw_min_ver());
    o.insert("firmware", connected && firmwareKnown ? json::Value(firmware) : json::Value());
    o.insert("server", m_options.server.toStdString());
    o.insert("generic_mode", m_genericMode.load());
    o.insert("clients", m_clients.load());
    return o;
}

// Runs the slices back to back for a caller that wants the whole result at once. The mutex is
// released between slices, so another job can get in between, and an RpcError passes through to
// the caller.
json::Value EndpointProtocol::serve(const Command& command)
{
    const auto job = begin(command);
    while (!runSlice(*job)) {
    }
    return result(*job);
}

// Only copies the command and the check into a job; nothing is sent until runSlice(). The
// command's method must point to a row by then, as it is dereferenced there.
std::unique_ptr<EndpointProtocol::Job> EndpointProtocol::begin(const Command& command, std::function<bool()> abandoned)
{
    auto job = std::make_unique<Job>();
    job->command = command;
    job->abandoned = std::move(abandoned);
    return job;
}

// Returns when the load may go on and throws when it may not.
void EndpointProtocol::loadCheck(const Command& command)
{
    // With force, or a profile that names no chip, there is nothing to hold the board to, and no
    // identifier is requested.
    if (command.force || command.header.chip.isEmpty())
        return;
    // The two chips share register names, not their meanings. The chip the
    // link identified is in the mirror: checked against it, a refused
    // profile has sent nothing.
    const auto otherChip = [&](int id) {
        return "nothing loaded: the profile was saved from a " + command.header.chip.toStdString() + ", the board has a " +
               chipName(id).toStdString() + " (\"force\": true loads it all the same)";
    };
    const int known = m_registers.MFDVID();
    if (isKnownChip(known)) {
        if (chipName(known) != command.header.chip)
            throw RpcError{endpoint::InvalidParams, otherChip(known)};
        return;
    }
    // Not identified yet: the chip is asked, and an identifier frame has gone
    // out by the time the answer says no, so the refusal is no -32602.
    const auto id = readIdentifier();
    // Silence and an unknown identifier are refused alike, since neither shows that the board is
    // the profile's chip.
    if (!id || !isKnownChip(*id))
        throw RpcError{endpoint::DeviceError,
                       "nothing loaded: no known chip answered, the profile is for a " + command.header.chip.toStdString()};
    if (chipName(*id) != command.header.chip)
        throw RpcError{endpoint::DeviceError, otherChip(*id)};
}

void EndpointProtocol::serveStatus(Job& job, std::size_t)
{
    job.result = status();
}

void EndpointProtocol::serveNames(Job& job, std::size_t)
{
    job.result = endpoint::namesJson();
}

void EndpointProtocol::serveSimulate(Job& job, std::size_t)
{
    const Command& command = job.command;
    if (!m_simulator)
        throw RpcError{endpoint::NotSimulated, "the board is not simulated: simulate needs bkl52x-cli serve --sim"};
    std::string output;
    // On failure the simulator's output, if there is any, becomes the error message; on success it
    // is the result.
    if (!m_simulator(command.simulatorCommand, output))
        throw RpcError{endpoint::InvalidParams,
                       output.empty() ? "the simulated board does not know '" + command.simulatorCommand + "'" : output};
    job.result.insert("output", output);
}

void EndpointProtocol::serveIdentify(Job& job, std::size_t)
{
    // A missing identifier is given as null, but a missing firmware reply throws and fails the
    // whole request.
    const auto id = readIdentifier();
    job.result.insert("identifier", id ? json::Value(*id) : json::Value());
    job.result.insert("chip", id && isKnownChip(*id) ? json::Value(chipName(*id).toStdString()) : json::Value());
    job.result.insert("firmware", readFirmware());
}

void EndpointProtocol::serveRead(Job& job, std::size_t unit)
{
    const Value reg = job.command.registers[unit];
    job.result.insert(nameOf(reg), endpoint::registerJson(reg, readRegister(reg)));
}

void EndpointProtocol::serveWrite(Job& job, std::size_t unit)
{
    const auto& [reg, value] = job.command.values[unit];
    // Set before the write, because an exchange that fails may still have changed the chip;
    // failJob() then announces the registers as written.
    job.wrote = true;
    job.result.insert(nameOf(reg), writeEntry(reg, value, job.command.readBack));
}

// Changes fields by reading the register, replacing their bits and writing it back. The unit runs
// within one slice, so no other job's write can come between the read and the write.
void EndpointProtocol::serveSet(Job& job, std::size_t unit)
{
    const auto& change = job.command.changes[unit];
    const int current = readRegister(change.reg);
    // The chip's own output bits go out as 0, as every write composes them.
    int next = current & ~fields::statusBits(change.reg);
    // Replaces one field after another in the same value. With 0x15, a 3-bit field at shift 0 and
    // the value 2, clearing gives 0x10 and the result is 0x12. The value is not masked here, so it
    // must already fit its field.
    for (const auto& f : change.changes)
        next = (next & ~fields::fieldMask(f.ref.place)) | (f.value << f.ref.place.shift);
    job.wrote = true;
    job.result.insert(nameOf(change.reg), writeEntry(change.reg, next, true));
}

void EndpointProtocol::serveSave(Job& job, std::size_t unit)
{
    const auto& writable = RegisterClass::writableRegisters();
    // The header comes first, so a board that is silent or unknown ends the save before a register
    // is read.
    if (unit == 0) {
        const auto id = readIdentifier();
        if (!id || !isKnownChip(*id))
            throw RpcError{endpoint::DeviceError,
                           id ? "nothing saved: the identifier " + hexText(*id).toStdString() + " names no BKL52X chip"
                              : std::string("nothing saved: no device answered the identifier request")};
        job.header.chip = chipName(*id);
        job.header.identifier = *id;
        job.header.firmware = QString::fromStdString(readFirmware());
        job.header.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        return;
    }
    const Value reg = writable[unit - 1];
    job.saved.emplace_back(reg, readRegister(reg));
    // The units run from 0 to writable.size(), so this is the last one. The profile is built only
    // now; a save that fails earlier leaves no partial profile as its result.
    if (unit == writable.size()) {
        job.result = profile::toValue(job.header, job.saved);
    }
}

void EndpointProtocol::serveLoad(Job& job, std::size_t unit)
{
    // The check has a unit of its own ahead of the writes: when it throws, the job ends with no
    // register written.
    if (unit == 0) {
        loadCheck(job.command);
        return;
    }
    const auto& [reg, value] = job.command.values[unit - 1];
    job.wrote = true;
    job.result.insert(nameOf(reg), writeEntry(reg, value, true));
}

// Serves units until enough frames were used or none are left. False means call again, true means
// finished, and an exception means the job failed. Calling it again after a failure returns true
// and sends nothing.
bool EndpointProtocol::runSlice(Job& job)
{
    if (job.m_finished)
        return true;
    // One slice at a time, whoever asks: the server's clients and the
    // recorder's sampler share the board.
    std::lock_guard<std::mutex> whole(m_serveMutex);
    // These members belong to the slice now running and are read by exchange(), so they are set
    // only with the mutex held.
    m_windowPace = job.command.windowPace;
    m_sliceFrames = 0;
    // Clears the check when the slice ends, also by an exception. Declared after the lock, it is
    // destroyed first, so the next slice cannot find this job's check.
    struct Slice {
        EndpointProtocol& protocol;
        Slice(EndpointProtocol& e, const Job& job) : protocol(e)
        {
            // Jobs that may change the chip get no check, so a client that leaves does not stop a
            // load halfway.
            if (job.command.method->onlyReads)
                protocol.m_abandoned = job.abandoned;
        }
        ~Slice() { protocol.m_abandoned = nullptr; }
    } slice(*this, job);
    const endpoint::MethodRow& method = *job.command.method;
    const std::size_t units = method.units ? method.units(job.command) : 1;
    try {
        while (job.next < units) {
            // Advanced before the unit is served, so the next slice starts at the following unit.
            const std::size_t unit = job.next++;
            if (method.serve)
                (this->*method.serve)(job, unit);
            else
                job.result = json::Value(true);
            // Tested between units, so a unit is never split and a slice may run over. With a
            // limit of 4 and three frames per set unit, it would stop after two units and 6
            // frames.
            if (m_sliceFrames >= kSliceFrames)
                break;
        }
    } catch (const RpcError& e) {
        failJob(job, e);
        throw;
    } catch (...) {
        job.m_finished = true;
        throw;
    }
    // The frame limit may be reached on the last unit, in which case the job is finished in this
    // same slice.
    if (job.next < units)
        return false;
    finishJob(job);
    return true;
}

// Logs the reason and announces the registers if a write was begun, since earlier units may have
// changed the chip. runSlice() still holds m_serveMutex here and in finishJob(), so a directly
// connected slot must not run a slice itself.
void EndpointProtocol::failJob(Job& job, const RpcError& e)
{
    job.m_finished = true;
    if (job.command.logged)
        emit requestLogged(LogLevel::Error,
                           describe(job.command) + QStringLiteral(": ") + QString::fromStdString(e.message));
    if (job.wrote)
        emit registersWritten();
}

void EndpointProtocol::finishJob(Job& job)
{
    job.m_finished = true;
    const Command& command = job.command;
    // Leaving here also skips registersWritten, which loses nothing: none of the methods with this
    // setting writes a register.
    if (command.method->logged == endpoint::Logged::Never)
        return;
    QString outcome;
    if (command.method->logged == endpoint::Logged::Verified) {
        QStringList differing;
        // Only entries with a "verified" member that is false are gathered, so one differing
        // register is enough to name it and raise the line to a warning.
        for (const auto& [name, entry] : job.result.members())
            if (const json::Value* v = entry.find("verified"); v && !v->asBool())
                differing << QString::fromStdString(name);
        if (!differing.isEmpty())
            outcome = QStringLiteral(", reads back differently: ") + differing.join(QLatin1String(", "));
        else if (command.readBack) // a write without its read-back verifies nothing
            outcome = QStringLiteral(", verified");
    }
    if (command.logged)
        emit requestLogged(outcome.contains(QLatin1String("differently")) ? LogLevel::Warning : LogLevel::Info,
                           describe(command) + outcome);
    if (job.wrote)
        emit registersWritten();
}

// Takes the method as plain text, so a name that has no row can be logged too.
void EndpointProtocol::noteRefused(const std::string& method, const RpcError& error)
{
    emit requestLogged(LogLevel::Error, QStringLiteral("Script: %1 refused: %2")
                                            .arg(QString::fromStdString(method), QString::fromStdString(error.message)));
}

QString EndpointProtocol::describe(const Command& command)
{
    const endpoint::MethodRow& method = *command.method;
    return QStringLiteral("Script: ") +
           (method.describe ? method.describe(command) : QString::fromLatin1(method.name));
}

// The caller must hold m_eventMutex, which is not taken here. The sink runs under it and so must
// not call setEventSink(), reset() or announceConnection(), which would lock it again.
void EndpointProtocol::emitEvent(unsigned kind, json::Value params)
{
    // Under the event mutex: the sink is set and cleared from other threads.
    if (m_sink)
        m_sink(kind, endpoint::eventLine(std::move(params)));
}

// Sends an event on each call, without comparing it with the state announced before.
void EndpointProtocol::announceConnection(bool connected)
{
    json::Value p = json::Value::object();
    p.insert("type", "connection");
    p.insert("connected", connected);
    std::lock_guard<std::mutex> guard(m_eventMutex);
    emitEvent(endpoint::ConnectionEvents, std::move(p));
}

// Sends a register event for each decoded value, changed or not, and derives level and fault
// events from the same value only when they differ from the last ones reported.
void EndpointProtocol::registerDecoded(int reg, int value)
{
    const auto id = static_cast<Value>(reg);
    std::lock_guard<std::mutex> guard(m_eventMutex);
    // Without a sink the last level and faults are not updated either, so the first value after
    // one is set is compared with what was last reported.
    if (!m_sink)
        return;
    json::Value p = json::Value::object();
    p.insert("type", "register");
    p.insert("name", nameOf(id));
    p.insert("value", value);
    emitEvent(endpoint::RegisterEvents, std::move(p));

    if (id == Value::CCFG || id == Value::CCFG2) {
        // The index is 0 or 1 here, and the event counts the comparators from 1.
        const std::size_t comparator = id == Value::CCFG ? 0 : 1;
        const int level = comparatorLevel(id, value);
        if (level != m_lastLevel[comparator]) {
            m_lastLevel[comparator] = level;
            json::Value e = json::Value::object();
            e.insert("type", "als_level");
            e.insert("comparator", static_cast<int>(comparator) + 1);
            e.insert("level", level);
            emitEvent(endpoint::AlsLevelEvents, std::move(e));
        }
    } else if (id == Value::MDCR2) {
        const bool shortFlag = fields::valueOf(Value::SHORT_INT, value);
        const bool ovp = fields::valueOf(Value::OVP_INT, value);
        const bool tsd = fields::valueOf(Value::TSD_INT, value);
        // Packs the flags into one number to compare: short and tsd together give 1 + 4 = 5. When
        // short clears, the value becomes 4, so a fault that ends is reported as well, with the
        // state of all three flags.
        const int flags = shortFlag | ovp << 1 | tsd << 2;
        if (flags != m_lastFaults) {
            m_lastFaults = flags;
            json::Value e = json::Value::object();
            e.insert("type", "faults");
            e.insert("short", shortFlag);
            e.insert("ovp", ovp);
            e.insert("tsd", tsd);
            emitEvent(endpoint::FaultEvents, std::move(e));
        }
    }
}
