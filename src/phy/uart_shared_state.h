#pragma once
// The process-wide state of the UART transport: the one serial port object with
// its settings and the mutex held around each port operation, the transport
// queue, the UART receive thread, the disconnected flag and the port list.
// Serial_Class, UART_Class and the bus placeholders are views on one object of
// this class; main() creates it once and tests create their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/debug_sink.h"
#include "common/frame.h"
#include "common/wait_function.h"
#include "common/worker_thread.h"
#include "common/queues_class.h"
#include "phy/frame_cutter.h"
#include "phy/serial_port.h"

class UartSharedState {
public:
    static constexpr std::chrono::milliseconds kDefaultOpenWait{2000};
    static constexpr std::size_t kTransportQueueSize = 100;

    // openWait: pause after opening the port before the receive thread starts
    // (the controller board resets when the port opens). The roots locate the
    // system's serial port list; tests point them at a fake tree.
    explicit UartSharedState(std::chrono::milliseconds openWait = kDefaultOpenWait,
                               std::string sysTtyRoot = "/sys/class/tty", std::string devRoot = "/dev");
    // Stops and joins the receive thread and closes the port.
    ~UartSharedState();
    UartSharedState(const UartSharedState&) = delete;
    UartSharedState& operator=(const UartSharedState&) = delete;

    // Runs f(SerialPort&) holding the port mutex: one port operation at a time.
    template <typename F>
    decltype(auto) withPort(F&& f)
    {
        std::lock_guard<std::mutex> lk(m_portMutex);
        return f(m_port);
    }

    // Frames as cut, each with its CRC verdict, oldest first.
    Queues_Class<ReceivedFrame>& transportQueue() { return m_queue; }

    bool disconnected() const { return m_disconnected.load(); }
    void setDisconnected(bool flag) { m_disconnected.store(flag); }

    std::vector<std::string> comPorts() const;
    void appendComPort(const std::string& device);
    std::vector<SerialPortInfo> scanPorts() const { return listSerialPorts(m_sysTtyRoot, m_devRoot); }

    std::chrono::milliseconds openWait() const { return m_openWait; }
    // How the open wait is spent (a plain sleep unless set). Set it while no
    // port is being opened.
    void setWaitFunction(WaitFunction wait) { m_wait = std::move(wait); }
    const WaitFunction& waitFunction() const { return m_wait; }

    // Console lines of this link (frames written, replies parsed).
    DebugSink& debugSink() { return m_debug; }

    // Why the last UART_Open failed, in a few words ("no such port", ...);
    // empty after a successful open and before any.
    std::string openFailure() const;
    void setOpenFailure(std::string reason);

    // Serialises open and close of the transport (they wait and join).
    std::mutex& lifecycleMutex() { return m_lifecycleMutex; }

    // Receive thread. start joins a thread that has ended on its own before it
    // starts the new one and empties the transport queue (the new thread
    // serves a new link); stop clears the loop flag, wakes and joins it. Neither
    // holds the port mutex while joining, so the thread can finish its step.
    void startReceiver();
    void stopReceiver();
    // Makes the receive thread look at the port again (it was closed under it).
    void wakeReceiver();
    bool loopFlag() const { return m_receiver.running() && !m_receiver.stopRequested(); }
    bool receiverRunning() const { return m_receiver.running(); }

    // Frames the receive thread has cut from the byte stream, and how many of
    // them found no room in the transport queue; counted over the object's life.
    std::size_t framesCut() const { return m_framesCut.load(); }
    std::size_t framesDropped() const { return m_framesDropped.load(); }

private:
    void receiveLoop();
    // Cuts the frames the buffer holds; returns whether a damaged window at its
    // front waits for more bytes (decideNow: stop waiting, cut it as it is).
    bool cutFrames(bool decideNow);
    void drainWakePipe();

    DebugSink m_debug;
    WaitFunction m_wait;
    const std::chrono::milliseconds m_openWait;
    const std::string m_sysTtyRoot;
    const std::string m_devRoot;

    std::mutex m_portMutex;
    SerialPort m_port;

    Queues_Class<ReceivedFrame> m_queue{kTransportQueueSize};
    std::atomic<bool> m_disconnected{false};

    mutable std::mutex m_listMutex; // guards the two below
    std::vector<std::string> m_comPorts;
    std::string m_openFailure;

    std::mutex m_lifecycleMutex;
    int m_wakePipe[2] = {-1, -1};
    WorkerThread m_receiver{"uart-rx"}; // after the pipe it wakes through
    FrameCutter m_cutter; // receive thread only: bytes not yet cut into frames
    std::atomic<std::size_t> m_framesCut{0};
    std::atomic<std::size_t> m_framesDropped{0};
};
