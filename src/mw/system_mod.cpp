#include "mw/system_mod.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>


#include "common/exception_text.h"
#include "mw/if_physical.h"
#include "phy/uart_shared_state.h"

namespace {

constexpr std::size_t kMiddlewareQueueSize = 10;

std::string replyText(const ParsedReply& r)
{
    return "[" + std::to_string(r.bytes[0]) + ", " + std::to_string(r.bytes[1]) + ", " + std::to_string(r.bytes[2]) +
           ", " + std::to_string(r.bytes[3]) + "]";
}

bool isByte(int v)
{
    return v >= 0 && v <= 0xFF;
}

} // namespace

System_Mod::System_Mod(std::shared_ptr<UartSharedState> transport)
    : m_transport(std::move(transport)), m_if(std::make_unique<IF_Physical>(DEV_PERIPH_UART, m_transport))
{
    m_queue._set_queues_maxsize(kMiddlewareQueueSize);
    // The receive loop sleeps in the transport's wait; a stop request ends it.
    m_receiver.setWakeHook([this] {
        try {
            m_if->wakeReader();
        } catch (const std::exception& e) {
            // No peripheral: the loop has ended at its first wait already.
            logFailure("receive thread not woken", e);
        }
    });
    Start_SYS_MOD_Read_Thread_Function();
}

System_Mod::~System_Mod()
{
    m_receiver.stop();
    // Closing also joins the UART receive thread.
    (void)m_if->IF_Close();
}

bool System_Mod::sendFrameLocked(int Command, int Length, int Value1, int Value2)
{
    // A value outside a byte would be cut to another command or value.
    if (!isByte(Command) || !isByte(Length) || !isByte(Value1) || !isByte(Value2))
        return false;
    const std::vector<std::uint8_t> head = {FRAME_HEADER1,
                                            FRAME_HEADER2,
                                            static_cast<std::uint8_t>(Command),
                                            static_cast<std::uint8_t>(Length),
                                            static_cast<std::uint8_t>(Value1),
                                            static_cast<std::uint8_t>(Value2),
                                            FRAME_TRAILER1,
                                            FRAME_TRAILER2};
    const auto crc = Frame_Protocol_Parser::FP_CRC_16bit_to_8_bit(Frame_Protocol_Parser::crc16_mcrf4xx_gen(head));
    m_builder.BKL52X_Set_FP_Formatted_Values(Command, Length, {Value1, Value2}, crc);
    const Frame frame = m_builder.frameBytes();
    m_transport->debugSink().line("Frame sent: " + frameToHex(frame));
    return m_if->IF_Writeline(std::vector<std::uint8_t>(frame.begin(), frame.end()), FRAME_SIZE);
}

bool System_Mod::SYS_MOD_Register(int Command, int Length, int Value1, int Value2)
{
    std::lock_guard<std::mutex> lk(m_sendMutex);
    try {
        return sendFrameLocked(Command, Length, Value1, Value2);
    } catch (const std::exception& e) {
        logFailure("SYS_MOD_Register: frame not sent", e);
        return false;
    }
}

bool System_Mod::SYS_MOD_Toggle_LED(const std::string& Led, bool b_enable)
{
    int lamp = 0;
    if (Led == "Green")
        lamp = LED_GREEN;
    else if (Led == "Yellow")
        lamp = LED_YELLOW;
    else
        return false;
    std::lock_guard<std::mutex> lk(m_sendMutex);
    try {
        return sendFrameLocked(*commandCodeOf("LED"), LENGTH, lamp, b_enable ? 1 : 0);
    } catch (const std::exception& e) {
        logFailure("SYS_MOD_Toggle_LED: frame not sent", e);
        return false;
    }
}

void System_Mod::SYS_MOD_Settings(const std::vector<std::string>& Settings_array)
{
    if (Settings_array.size() >= 1)
        (void)m_if->IF_Update_Device_Settings({"SET", "PORT", Settings_array[0]});
    if (Settings_array.size() >= 2)
        (void)m_if->IF_Update_Device_Settings({"SET", "BAUD", Settings_array[1]});
}

bool System_Mod::SYS_MOD_Open()
{
    try {
        // The transport empties its own queue before its receive thread
        // starts; the replies parsed from an earlier link, and the record of
        // those it dropped, go here: nothing of that link is decoded after
        // this open.
        if (!m_if->IF_Open())
            return false;
        std::lock_guard<std::mutex> lk(m_recvMutex);
        ++m_linkEpoch;
        m_queue.clear();
        m_dropped.clear();
        m_droppedMore = 0;
        return true;
    } catch (const std::exception& e) {
        logFailure("SYS_MOD_Open", e);
        return false;
    }
}

bool System_Mod::SYS_MOD_Close()
{
    try {
        return m_if->IF_Close();
    } catch (const std::exception& e) {
        logFailure("SYS_MOD_Close", e);
        return false;
    }
}

void System_Mod::Start_SYS_MOD_Read_Thread_Function()
{
    // A thread that has not yet decided to end sees the new generation and
    // goes on; one that has ended is replaced: never two at once.
    m_startGeneration.fetch_add(1);
    m_receiver.start([this] { receiveLoop(); });
}

void System_Mod::receiveLoop()
{
    try {
        while (!m_receiver.stopRequested()) {
            // Sleeps in the transport until a frame waits there or the
            // destructor wakes it; with no port open nothing else can give
            // it work. Woken with nothing: look at the stop flag again.
            if (!m_if->waitForData())
                continue;
            const int generation = m_startGeneration.load();
            std::uint64_t epoch = 0;
            {
                std::lock_guard<std::mutex> lk(m_recvMutex);
                epoch = m_linkEpoch;
            }
            const RawReadResult raw = m_if->IF_Read();
            {
                std::lock_guard<std::mutex> lk(m_recvMutex);
                m_lastRaw = raw;
            }
            const ReceivedFrame* received = std::get_if<ReceivedFrame>(&raw);
            if (!received) {
                // The port is closed (or the queue failed): this thread ends;
                // the next connect starts a new one.
                if (std::get<int>(raw) == -2)
                    m_transport->debugSink().line("System module: the transport queue failed (-2)");
                if (m_receiver.endIf([&] { return m_startGeneration.load() == generation; }))
                    return;
                continue;
            }
            // Cut where its markers stood; the reply keeps this frame's own
            // CRC verdict, whichever frame arrives after it.
            const ParsedReply reply = m_parser.parseReply(*received);
            m_transport->debugSink().line("Parsed reply: " + replyText(reply));
            std::lock_guard<std::mutex> lk(m_recvMutex);
            if (epoch != m_linkEpoch)
                continue; // taken before the port was opened again
            m_lastParsed = reply;
            // A full queue drops the newest reply; the record lets the
            // consumer say which.
            const int put = m_queue._set_queues_data(reply);
            if (put == -1) {
                if (m_dropped.size() < kDroppedRepliesKept)
                    m_dropped.push_back(reply);
                else
                    ++m_droppedMore;
            } else if (put == -2) {
                m_transport->debugSink().line("System module: reply lost, the reply queue failed (-2): " +
                                              replyText(reply));
            }
        }
    } catch (const std::exception& e) {
        // Any failure ends the thread; the next connect starts a new one.
        logFailure("middleware receive thread ended", e);
    } catch (...) {
        // The thread's last handler: nothing may escape it (that would end
        // the program), and what it caught is named (its type, when it is no
        // std::exception).
        m_transport->debugSink().line("System module: middleware receive thread ended: " + currentExceptionText());
    }
}

void System_Mod::logFailure(const char* what, const std::exception& e)
{
    m_transport->debugSink().line(std::string("System module: ") + what + ": " + e.what());
}

bool System_Mod::SYS_MOD_Is_Data_Available()
{
    return !m_queue._get_queues_status_if_empty();
}

System_Mod::ReplyResult System_Mod::SYS_MOD_Data_Read()
{
    return m_queue._get_queues_data();
}

ParsedReply System_Mod::SYS_MOD_Parse_Data()
{
    std::lock_guard<std::mutex> lk(m_recvMutex);
    return m_lastParsed;
}

std::optional<ParsedReply> System_Mod::takeReply(int replyCode, std::chrono::milliseconds timeout)
{
    return m_queue.takeFirstMatching([replyCode](const ParsedReply& r) { return r.cmd() == replyCode; }, timeout);
}

std::size_t System_Mod::discardReplies()
{
    return m_queue.clear();
}

std::vector<ParsedReply> System_Mod::takeDroppedReplies(std::size_t* more)
{
    std::lock_guard<std::mutex> lk(m_recvMutex);
    std::vector<ParsedReply> out;
    out.swap(m_dropped);
    if (more)
        *more = m_droppedMore;
    m_droppedMore = 0;
    return out;
}

bool System_Mod::SYS_MOD_CRC_Matched()
{
    std::lock_guard<std::mutex> lk(m_recvMutex);
    const ReceivedFrame* received = std::get_if<ReceivedFrame>(&m_lastRaw);
    return received && received->crcMatched;
}

System_Mod::ReadDataType System_Mod::SYS_MOD_Read_Data_Type()
{
    std::lock_guard<std::mutex> lk(m_recvMutex);
    return std::holds_alternative<ReceivedFrame>(m_lastRaw) ? ReadDataType::Frame : ReadDataType::Integer;
}

bool System_Mod::SYS_MOD_Disconnected_flg()
{
    const IOControlValue v = m_if->IF_Update_Device_Settings({"GET", "DC_FLAG"});
    const bool* flag = std::get_if<bool>(&v);
    return flag && *flag;
}

std::vector<std::string> System_Mod::SYS_MOD_COM_Ports(const std::string& id_str)
{
    (void)m_if->IF_Update_Device_Settings({"SET", "COM_PORTS", id_str});
    const IOControlValue v = m_if->IF_Update_Device_Settings({"GET", "COM_PORTS"});
    if (const auto* list = std::get_if<std::vector<std::string>>(&v))
        return *list;
    return {};
}

void System_Mod::setWaitFunction(WaitFunction wait)
{
    m_transport->setWaitFunction(std::move(wait));
}

DebugSink& System_Mod::debugSink()
{
    return m_transport->debugSink();
}

std::string System_Mod::openFailure() const
{
    return m_transport->openFailure();
}

bool System_Mod::receiveThreadRunning() const
{
    return m_receiver.running();
}

int System_Mod::receiveThreadStarts() const
{
    return m_receiver.starts();
}
