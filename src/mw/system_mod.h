#pragma once
// The one entry point of the user interface to the controller board: sends
// register and lamp commands as frames, configures/opens/closes the link, and
// runs the middleware receive thread that turns raw frames into parsed replies.

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/debug_sink.h"
#include "common/wait_function.h"
#include "common/worker_thread.h"
#include "mw/bkl52x_mod.h"
#include "common/queues_class.h"
#include "mw/frame_protocol.h"
#include "mw/frame_protocol_parser.h"

class IF_Physical;
class UartSharedState;

class System_Mod {
public:
    enum class ReadDataType { Frame, Integer };
    // What the transport's read gave: a frame with its CRC verdict, or 0 / -2.
    using RawReadResult = std::variant<ReceivedFrame, int>;
    using ReplyResult = Queues_Class<ParsedReply>::Result;

    // transport: the process-wide UART transport state (serial port object,
    // transport queue, receive thread). Starts the middleware receive thread.
    explicit System_Mod(std::shared_ptr<UartSharedState> transport);
    ~System_Mod();
    System_Mod(const System_Mod&) = delete;
    System_Mod& operator=(const System_Mod&) = delete;

    bool SYS_MOD_Register(int Command, int Length, int Value1, int Value2);
    bool SYS_MOD_Toggle_LED(const std::string& Led, bool b_enable);
    void SYS_MOD_Settings(const std::vector<std::string>& Settings_array);
    bool SYS_MOD_Open();
    bool SYS_MOD_Close();
    void Start_SYS_MOD_Read_Thread_Function();
    bool SYS_MOD_Is_Data_Available();
    ReplyResult SYS_MOD_Data_Read();
    ParsedReply SYS_MOD_Parse_Data();
    // Takes the first queued reply whose code is replyCode out of the reply
    // queue, waiting up to timeout for it; other replies keep their places.
    std::optional<ParsedReply> takeReply(int replyCode, std::chrono::milliseconds timeout);
    // Empties the reply queue; returns how many replies it held.
    std::size_t discardReplies();
    // Replies that found the reply queue full and were dropped, oldest first,
    // since the last call; taking them empties the record. At most
    // kDroppedRepliesKept are kept, the rest are only counted in *more.
    std::vector<ParsedReply> takeDroppedReplies(std::size_t* more = nullptr);
    static constexpr std::size_t kDroppedRepliesKept = 32;
    // About the last raw read result, whichever reply is being decoded: the
    // CRC verdict of the last frame read (false when the last read gave no
    // frame) and whether it gave a frame. Each parsed reply carries its own
    // frame's verdict; the reply path does not use these.
    bool SYS_MOD_CRC_Matched();
    ReadDataType SYS_MOD_Read_Data_Type();
    bool SYS_MOD_Disconnected_flg();
    std::vector<std::string> SYS_MOD_COM_Ports(const std::string& id_str);
    // Why the last SYS_MOD_Open returned false, in a few words for the log:
    // "no such port", "not a serial port", "port in use by another program
    // (process 1234)", "permission denied (join the dialout group)", "already
    // open", "settings refused (...)", "the program's own terminal (...)" or
    // "cannot open (...)". Empty after a successful open and before the first.
    std::string openFailure() const;

    // Console lines of this link; the transport state owns the sink.
    DebugSink& debugSink();
    // How the link spends the wait after opening the port (see WaitFunction).
    void setWaitFunction(WaitFunction wait);

    // Introspection for tests and diagnostics.
    bool receiveThreadRunning() const;
    int receiveThreadStarts() const;
    Queues_Class<ParsedReply>& middlewareQueue() { return m_queue; }
    IF_Physical& physical() { return *m_if; }

private:
    void receiveLoop();
    // Builds and writes one frame; the caller holds m_sendMutex.
    bool sendFrameLocked(int Command, int Length, int Value1, int Value2);
    // A failure turned into a result: its reason goes to the link's debug lines.
    void logFailure(const char* what, const std::exception& e);

    std::shared_ptr<UartSharedState> m_transport;
    std::unique_ptr<IF_Physical> m_if;
    Frame_Protocol_Parser m_parser;
    BKL52X_Mod m_builder;
    Queues_Class<ParsedReply> m_queue;

    std::mutex m_sendMutex;
    mutable std::mutex m_recvMutex;
    // Ten zero bytes at start; their CRC would be 7C 8C, so the verdict is false.
    RawReadResult m_lastRaw{ReceivedFrame{Frame{}, false}};
    ParsedReply m_lastParsed;
    // Under m_recvMutex: bumped by every open. A reply parsed from a frame
    // taken before the open belongs to the earlier link and is not queued.
    std::uint64_t m_linkEpoch = 0;
    std::vector<ParsedReply> m_dropped; // under m_recvMutex
    std::size_t m_droppedMore = 0;      // under m_recvMutex: dropped beyond m_dropped's room

    // Bumped by every start: a thread that found the port closed ends only
    // when no start came after its read.
    std::atomic<int> m_startGeneration{0};
    WorkerThread m_receiver{"sysmod-rx"};
};
