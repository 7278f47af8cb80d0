#pragma once
// Simulated controller board: a BKL520/BKL521 behind the board's microcontroller,
// reachable through a pseudo-terminal. The program opens slavePath() as it would
// open the board's USB serial port.

#include "mw/frame_protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

enum class SimChip { BKL520, BKL521, None }; // identifier 7, 64, or no answer to identifier reads

struct BoardSimOptions {
    SimChip chip = SimChip::BKL520;
    std::string linkPath;          // if set, a symlink to the pty slave is created there (replaced if it is a symlink; a regular file is never overwritten)
    std::ostream* trace = nullptr; // readable line per frame received and sent
};

struct SimFrameRecord {
    Frame frame;
    std::chrono::steady_clock::time_point when;
};

class BoardSim {
public:
    // Firmware version reported to CMD_Major / CMD_Feature / CMD_Minor.
    static constexpr int FIRMWARE_MAJOR = 1;
    static constexpr int FIRMWARE_FEATURE = 4;
    static constexpr int FIRMWARE_MINOR = 2;
    static constexpr int CHIP_ID_BKL520 = 7;
    static constexpr int CHIP_ID_BKL521 = 64;

    explicit BoardSim(BoardSimOptions options = {});
    ~BoardSim(); // stops and joins its thread, removes the link
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    bool start(); // opens the pty pair, sets raw mode, starts the service thread
    void stop();
    std::string slavePath() const; // "/dev/pts/N": the port name the program opens
    std::string lastError() const; // why start() failed

    // fault injection
    void sendRaw(const std::vector<std::uint8_t>& bytes); // bytes to the program as they are (noise, partial or custom frames)
    void corruptNextReplies(int n); // next n replies go out with a wrong CRC
    void dropNextReplies(int n);    // next n valid commands get no reply
    void setSilent(bool silent);    // answer nothing at all
    void hangUp();                  // close the master side: the program sees an unplugged board (EIO/POLLHUP)

    // observation (thread-safe)
    std::vector<SimFrameRecord> received() const; // valid command frames, in order, with arrival time
    std::vector<SimFrameRecord> sent() const;     // replies sent
    std::size_t invalidFramesIgnored() const;
    bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForSent(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearRecords();

    // chip state
    int registerValue(const std::string& registerName) const; // "MDCR" etc.; -1 for an unknown name
    void setRegisterValue(const std::string& registerName, int value);
    void setChip(SimChip chip);

private:
    struct Register {
        int value = 0;
        bool readOnly = false;
    };

    void run();
    void wake();
    void closeAll();
    void handleInput(const std::uint8_t* data, std::size_t size);
    void handleFrame(const Frame& frame);
    bool replyFor(const Frame& command, Frame& reply); // false: no reply
    void writeToProgram(const std::uint8_t* data, std::size_t size);
    void traceLine(const std::string& line);
    void resetRegisters();

    BoardSimOptions m_options;
    std::string m_slavePath;
    std::string m_lastError;
    bool m_linkCreated = false;

    int m_masterFd = -1;
    int m_slaveKeepFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    // Serialises writes to the master fd (service thread and sendRaw()).
    std::mutex m_writeMutex;

    mutable std::mutex m_mutex; // guards everything below
    mutable std::condition_variable m_recordsChanged;
    std::vector<std::uint8_t> m_input; // service thread only
    std::vector<SimFrameRecord> m_received;
    std::vector<SimFrameRecord> m_sent;
    std::size_t m_invalidIgnored = 0;
    int m_corruptCount = 0;
    int m_dropCount = 0;
    bool m_silent = false;
    bool m_hungUp = false;
    SimChip m_chip;
    std::map<std::string, Register> m_registers;
    std::map<int, std::string> m_registerByCode;
};
