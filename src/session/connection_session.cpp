#include "session/connection_session.h"

#include <exception>
#include <string>
#include <thread>
#include <variant>

#include "common/exception_text.h"
#include "model/register_class.h"
#include "mw/bkl52x_system.h"
#include "mw/frame_protocol.h"
#include "mw/system_mod.h"
#include "session/frame_exchange.h"
#include "session/sequence_waiter.h"

ConnectionSession::ConnectionSession(BKL52XSystem& system, RegisterClass& registers,
                                     std::chrono::milliseconds disconnectWait, QObject* parent)
    : QObject(parent), m_system(system), m_registers(registers), m_disconnectWait(disconnectWait)
{
    // The read-data thread sleeps on the reply queue: a stop must wake it there.
    m_reader.setWakeHook([this] { m_system.system_module.middlewareQueue().wake(); });
    m_frames = std::make_unique<FrameExchange>(registers, *this);
}

ConnectionSession::~ConnectionSession()
{
    m_reader.stop();
}

QStringList ConnectionSession::comPorts() const
{
    QStringList ports;
    for (const std::string& name : m_system.system_module.SYS_MOD_COM_Ports(Tarvik_ID))
        ports << QString::fromStdString(name);
    return ports;
}

bool ConnectionSession::connectDevice(const QString& portName)
{
    SequenceWaiter::Scope sequence(m_waiter);
    try {
        if (m_system.uart_open_flag)
            return true;
        System_Mod& sys = m_system.system_module;
        sys.SYS_MOD_Settings({portName.toStdString(), "115200"});
        m_system.uart_open_flag = sys.SYS_MOD_Open();
        if (!m_system.uart_open_flag) {
            emit updateLogs(LogLevel::Error, QStringLiteral("Cannot establish connection with PORT."));
            emit updateLogs(LogLevel::Error, QStringLiteral("Port \"%1\": %2")
                                                         .arg(portName, QString::fromStdString(sys.openFailure())));
            emit statusUpdated(QStringLiteral("Error connecting to UART.."));
            return false;
        }
        m_system.read_loop = true;
        sys.Start_SYS_MOD_Read_Thread_Function();
        startReadData();
        m_registers.read_MFDVID();
        m_registers.read_sw_version();
        m_registers.LoadAllRegisters();
    } catch (const std::exception& e) {
        m_system.system_module.debugSink().line(std::string("Error in connect sequence: ") + e.what());
    }
    return m_system.uart_open_flag;
}

bool ConnectionSession::openLink(const QString& portName)
{
    if (m_system.uart_open_flag)
        return true;
    System_Mod& sys = m_system.system_module;
    sys.SYS_MOD_Settings({portName.toStdString(), "115200"});
    m_system.uart_open_flag = sys.SYS_MOD_Open();
    if (m_system.uart_open_flag)
        sys.Start_SYS_MOD_Read_Thread_Function();
    return m_system.uart_open_flag;
}

QString ConnectionSession::openFailure() const
{
    return QString::fromStdString(m_system.system_module.openFailure());
}

bool ConnectionSession::closeLink()
{
    // The flags go first: nothing starts a transaction on a port being closed.
    m_system.connected_flag = false;
    m_system.uart_open_flag = false;
    return m_system.system_module.SYS_MOD_Close();
}

bool ConnectionSession::isOpen() const
{
    return m_system.uart_open_flag;
}

bool ConnectionSession::isConnected() const
{
    return m_system.connected_flag;
}

bool ConnectionSession::readDataOn() const
{
    return m_system.read_loop;
}

bool ConnectionSession::linkLost() const
{
    return m_system.system_module.SYS_MOD_Disconnected_flg();
}

void ConnectionSession::markConnected()
{
    m_system.connected_flag = true;
}

void ConnectionSession::setGenericMode(bool on)
{
    m_system.read_loop = !on;
}

bool ConnectionSession::setBoardLamp(bool on)
{
    return m_system.system_module.SYS_MOD_Toggle_LED("Green", on);
}

std::optional<ParsedReply> ConnectionSession::takeReply(int replyCode, std::chrono::milliseconds timeout)
{
    return m_system.system_module.takeReply(replyCode, timeout);
}

std::size_t ConnectionSession::discardReplies()
{
    return m_system.system_module.discardReplies();
}

std::optional<int> ConnectionSession::commandCode(const QString& name)
{
    return commandCodeOf(name.toStdString());
}

std::optional<int> ConnectionSession::replyCode(const QString& name)
{
    return replyCodeOf(name.toStdString());
}

void ConnectionSession::debugLine(const std::string& text)
{
    m_system.system_module.debugSink().line(text);
}

void ConnectionSession::setPromptDecoding(bool on)
{
    if (m_promptDecoding.exchange(on) != on && on)
        m_reader.wake(); // out of its pass, into the wait on the queue
}

void ConnectionSession::startReadData()
{
    m_reader.start([this] { readDataLoop(); });
}

void ConnectionSession::readDataLoop()
{
    System_Mod& sys = m_system.system_module;
    const auto stopping = [this] { return m_reader.stopRequested() || !m_system.read_loop; };
    try {
        for (;;) {
            // While a client of the scripting endpoint waits for a reply,
            // a reply is decoded as soon as it is queued: the client sends
            // its next frame only then. Otherwise a pass every kReadPass.
            if (m_promptDecoding.load())
                sys.middlewareQueue().waitForData(kReadPass);
            else
                m_reader.waitFor(kReadPass);
            if (m_reader.endIf(stopping))
                return;
            // Every reply waiting is taken: with transactions from two
            // threads (the window and the comparator poller) more than one
            // comes per pass, and one per pass would let the queue fill.
            bool tookAny = false;
            while (!stopping()) {
                auto item = sys.SYS_MOD_Data_Read();
                const ParsedReply* reply = std::get_if<ParsedReply>(&item);
                if (!reply)
                    break;
                tookAny = true;
                m_registers.decodeReply(*reply);
            }
            reportDroppedReplies();
            if (!tookAny && sys.SYS_MOD_Disconnected_flg()) {
                m_system.connected_flag = false;
                m_reader.endIf([] { return true; });
                emit disconnectedInterrupt();
                return;
            }
        }
    } catch (const std::exception& e) {
        sys.debugSink().line(std::string("Read-data thread: ") + e.what());
    } catch (...) {
        // The thread's last handler: nothing may escape it (that would end
        // the program), and what it caught is named (its type, when it is no
        // std::exception).
        sys.debugSink().line("Read-data thread: " + currentExceptionText());
    }
    m_reader.endIf([] { return true; });
    emit statusUpdated(QStringLiteral("Error has occurred in My_Prompt:"));
}

void ConnectionSession::reportDroppedReplies()
{
    std::size_t more = 0;
    for (const ParsedReply& reply : m_system.system_module.takeDroppedReplies(&more)) {
        const auto name = replyNameOf(reply.cmd());
        const QString what = name ? QString::fromStdString(*name)
                                  : QStringLiteral("code 0x") + QString::number(reply.cmd(), 16);
        emit updateLogs(LogLevel::Warning, QStringLiteral("Reply dropped, the reply queue was full: %1 (value 0x%2)")
                                                       .arg(what, QString::number(reply.value(), 16)));
    }
    if (more > 0)
        emit updateLogs(LogLevel::Warning,
                        QStringLiteral("%1 more replies dropped, the reply queue was full").arg(more));
}

void ConnectionSession::stopReadData()
{
    m_system.read_loop = false;
    m_reader.stop();
}

void ConnectionSession::disconnectDevice()
{
    SequenceWaiter::Scope sequence(m_waiter);
    try {
        System_Mod& sys = m_system.system_module;
        // No reply is decoded from here on: one still on its way would put
        // its value back into the reset mirror, and the next connect would
        // write it to the chip. Replies left queued are dropped at the next
        // open.
        stopReadData();
        // Leave the chip in standby: the reset mirror's mode register (0x00)
        // goes out while the port is still open.
        m_registers.ResetRegisterTable();
        if (m_system.uart_open_flag && !sys.SYS_MOD_Disconnected_flg())
            m_registers.load_MDCR();
        m_system.uart_open_flag = sys.SYS_MOD_Close();
        if (m_system.uart_open_flag) {
            emit statusUpdated(QStringLiteral("Successfully Disconnected.."));
            SequenceWaiter::waitOn(m_waiter, m_disconnectWait);
        } else {
            emit statusUpdated(QStringLiteral("Error connecting to UART.."));
        }
        m_system.uart_open_flag = false;
        m_system.connected_flag = false;
    } catch (const std::exception& e) {
        m_system.system_module.debugSink().line(std::string("Error in disconnect sequence: ") + e.what());
    }
    m_system.read_loop = false;
    emit connectionClosed();
}
