#pragma once
// Simulated controller board: a BKL520/BKL521 behind the board's microcontroller,
// reachable through a pseudo-terminal. The program opens slavePath() as it would
// open the board's USB serial port. One service thread answers the frames.

#include "mw/frame_protocol.h"
#include "sim_chip_model.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

struct BoardSimOptions {
    SimChip chip = SimChip::BKL520;
    std::string linkPath;          // if set, a symlink to the pty slave is created there (replaced if it is a symlink; anything else is never overwritten)
    std::ostream* trace = nullptr; // readable line per frame received and sent
};

struct SimFrameRecord {
    Frame frame;
    std::chrono::steady_clock::time_point when;
};

// start(), stop(), hangUp(), setTrace() and receiveBytes() belong to the one thread that
// controls the board; everything else may be called from any thread.
class BoardSim {
public:
    // Firmware version the board reports to CMD_Major / CMD_Feature / CMD_Minor: 1.4.2.
    static constexpr int FIRMWARE_MAJOR = 1;
    static constexpr int FIRMWARE_FEATURE = 4;
    static constexpr int FIRMWARE_MINOR = 2;
    static constexpr int CHIP_ID_BKL520 = SimChipModel::CHIP_ID_BKL520;
    static constexpr int CHIP_ID_BKL521 = SimChipModel::CHIP_ID_BKL521;
    // Replies not taken by the program pile up in the pty; beyond this they are discarded.
    static constexpr std::size_t MAX_PENDING_OUTPUT = 64 * 1024;

    explicit BoardSim(BoardSimOptions options = {});
    ~BoardSim(); // stops and joins its thread, removes the link
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // Opens the pty pair, sets raw mode, starts the service thread. true if already running.
    // After stop() or hangUp() it creates a new pty (a re-plugged board), keeping the registers.
    bool start();
    void stop();
    bool isRunning() const;
    std::string slavePath() const; // "/dev/pts/N": the port name the program opens
    std::string lastError() const; // why start() failed
    void setTrace(std::ostream* trace);

    // fault injection
    void sendRaw(const std::vector<std::uint8_t>& bytes); // bytes to the program as they are (noise, partial or custom frames)
    void corruptNextReplies(int n); // next n replies go out with a wrong CRC
    void dropNextReplies(int n);    // next n valid commands get no reply
    void setSilent(bool silent);    // answer nothing at all
    void hangUp();                  // close the master side: the program sees an unplugged board (POLLHUP, EOF on read, EIO on write)
    // The chip changes the register by itself right after it answered the
    // next write to it, however soon the read-back comes.
    void changeAfterNextWrite(const std::string& registerName, int value);
    // Times the board released the port's exclusive-access flag (TIOCEXCL)
    // that a program left set when its last descriptor closed (a program
    // killed before it could take the flag back): without that, every later
    // program of an ordinary user would find the port busy for good.
    std::size_t exclusiveFlagsReleased() const { return m_exclusiveReleased.load(); }
    // Handles bytes as if the program had written them, without a pty: for a
    // board that is not started (the service thread owns the input once it
    // runs; then this does nothing and returns false). Replies wait in the
    // output, bounded by MAX_PENDING_OUTPUT, until start() or stop().
    bool receiveBytes(const std::uint8_t* data, std::size_t size);

    // observation (thread-safe)
    std::vector<SimFrameRecord> received() const; // valid command frames, in order, with arrival time
    std::vector<SimFrameRecord> sent() const;     // replies sent (as sent, so corrupted ones with their wrong CRC)
    std::size_t invalidFramesIgnored() const;     // frames with good markers and a wrong CRC
    std::size_t bytesDiscarded() const;           // bytes that were part of no frame
    bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForSent(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearRecords(); // also resets the two counters above
    // Times the service thread has come back from its wait (poll()): an idle
    // board adds none, a spinning one thousands a second.
    std::size_t serviceTurns() const { return m_serviceTurns.load(); }

    // chip and board state
    int registerValue(const std::string& registerName) const; // "MDCR" etc.; -1 for an unknown name
    void setRegisterValue(const std::string& registerName, int value); // also read-only ones
    void setChip(SimChip chip);
    bool lampOn(int lamp) const; // LED_GREEN or LED_YELLOW

    // Photocurrent of the ambient-light sensor in microamperes, kept to the
    // hundredth (a negative value counts as 0). Drives the level outputs that
    // reads of CCFG and CCFG2 report in bits 2 (L2) and 3 (L3): a level output
    // is 1 while the light is below that level's threshold and drops back once
    // the light rises above threshold plus hysteresis, with the enables,
    // thresholds and hysteresis the program wrote (L2 codes per the L2 table,
    // L3 codes 0.54 uA each).
    void setLight(double microamperes);
    double light() const;
    // Raises the fault's interrupt status flag in MDCR2 until the program
    // writes a 1 to it.
    void raiseFault(SimFault fault);

private:
    struct Reply {
        bool send = false;
        Frame frame{};
        std::string note; // why nothing is sent, or what was done to the reply
    };

    void run();
    void wake() const;
    void stopThread();
    void closePty();
    bool createLink();
    void removeLink();
    void processInput();
    void handleFrame(const Frame& frame);
    Reply replyFor(const Frame& command); // caller holds m_mutex
    bool queueOutput(const std::uint8_t* data, std::size_t size); // caller holds m_mutex; false when full
    void flushOutput();
    bool watchOpens(const std::string& slave);
    void handleOpenEvents();
    // Descriptors of the port open besides the board's own, in the processes
    // whose descriptors can be seen.
    int othersHoldingThePort() const;
    void traceLine(const std::string& line);
    std::string describeCommand(const Frame& f) const;

    BoardSimOptions m_options;
    int m_wakePipe[2] = {-1, -1};

    // Set by start()/stop() only (not while the thread runs).
    int m_masterFd = -1;
    int m_slaveKeepFd = -1;
    int m_openWatchFd = -1; // inotify on the slave: other descriptors opened and closed
    std::string m_linkTarget; // slave path the link was made to point at
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_serviceTurns{0};
    std::atomic<std::size_t> m_exclusiveReleased{0};

    // Service thread only.
    std::vector<std::uint8_t> m_input;
    std::vector<std::uint8_t> m_skipped; // noise not yet reported in the trace

    mutable std::mutex m_traceMutex;
    std::ostream* m_trace;

    mutable std::mutex m_mutex; // guards everything below
    mutable std::condition_variable m_recordsChanged;
    std::string m_slavePath;
    std::string m_lastError;
    std::vector<std::uint8_t> m_output; // bytes waiting for room in the pty
    std::vector<SimFrameRecord> m_received;
    std::vector<SimFrameRecord> m_sent;
    std::size_t m_invalidIgnored = 0;
    std::size_t m_bytesDiscarded = 0;
    int m_corruptCount = 0;
    int m_dropCount = 0;
    bool m_silent = false;
    std::optional<std::pair<std::string, int>> m_changeAfterWrite; // under m_mutex
    bool m_lamps[3] = {false, false, false};
    SimChipModel m_chip;
};
