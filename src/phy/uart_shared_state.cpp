#include "phy/uart_shared_state.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Upper bound of one wait of the receive thread. Stopping wakes it at once
// through the pipe; the bound only matters if the port is closed under it.
constexpr std::chrono::milliseconds kWaitSlice{100};
constexpr std::size_t kReadChunk = 4096;

} // namespace

UART_Shared_State::UART_Shared_State(std::chrono::milliseconds openWait, std::string sysTtyRoot,
                                     std::string devRoot)
    : m_openWait(openWait), m_sysTtyRoot(std::move(sysTtyRoot)), m_devRoot(std::move(devRoot))
{
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "wake-up pipe");
    // The state the serial port object has before any class applies its own.
    SerialSettings s;
    s.port = "COM7";
    s.baudrate = 9600;
    m_port.setSettings(s);
}

UART_Shared_State::~UART_Shared_State()
{
    stopReceiver();
    m_port.close();
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

std::vector<std::string> UART_Shared_State::comPorts() const
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    return m_comPorts;
}

void UART_Shared_State::appendComPort(const std::string& device)
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    m_comPorts.push_back(device);
}

void UART_Shared_State::wakeReceiver()
{
    const char b = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    (void)!::write(m_wakePipe[1], &b, 1);
}

void UART_Shared_State::drainWakePipe()
{
    char buf[64];
    while (::read(m_wakePipe[0], buf, sizeof buf) > 0) {
    }
}

void UART_Shared_State::startReceiver()
{
    std::lock_guard<std::mutex> lk(m_threadMutex);
    if (m_thread.joinable()) {
        // The previous thread ended on its own (port failure); it must be
        // joined before the object can hold a new one.
        m_loop.store(false);
        wakeReceiver();
        m_thread.join();
    }
    drainWakePipe();
    m_loop.store(true);
    m_running.store(true);
    try {
        m_thread = std::thread(&UART_Shared_State::receiveLoop, this);
        // Named (for debuggers, top, /proc) by its creator, so the name is
        // there from the thread's first moment.
        (void)::pthread_setname_np(m_thread.native_handle(), "uart-rx");
    } catch (...) {
        m_loop.store(false);
        m_running.store(false);
        throw;
    }
}

void UART_Shared_State::stopReceiver()
{
    std::lock_guard<std::mutex> lk(m_threadMutex);
    m_loop.store(false);
    if (m_thread.joinable()) {
        wakeReceiver();
        m_thread.join();
    }
    drainWakePipe();
}

void UART_Shared_State::receiveLoop()
{
    m_rxBuffer.clear();
    try {
        while (m_loop.load()) {
            // Waiting needs no lock: writers keep the port while we sleep.
            const auto r = m_port.waitReadable(kWaitSlice, m_wakePipe[0]);
            if (r == SerialPort::WaitResult::Woken) {
                drainWakePipe();
                continue;
            }
            if (r == SerialPort::WaitResult::Timeout)
                continue;
            withPort([this](SerialPort& port) {
                // At least one byte: a read of a hung-up line reports it.
                const std::size_t want = std::clamp<std::size_t>(port.inWaiting(), 1, kReadChunk);
                const std::size_t old = m_rxBuffer.size();
                m_rxBuffer.resize(old + want);
                m_rxBuffer.resize(old + port.read(m_rxBuffer.data() + old, want));
            });
            cutFrames();
        }
    } catch (const PortFailure&) {
        // The board was unplugged or the port vanished.
        m_disconnected.store(true);
        withPort([](SerialPort& port) { port.close(); });
    } catch (...) {
        withPort([](SerialPort& port) { port.close(); });
    }
    m_running.store(false);
}

void UART_Shared_State::cutFrames()
{
    // A frame is cut only where header and trailer stand at their places; any
    // other byte is dropped on its own, so a stray byte costs at most the frame
    // it lands in instead of shifting every later one.
    std::size_t pos = 0;
    while (m_rxBuffer.size() - pos >= FRAME_SIZE) {
        const std::uint8_t* b = m_rxBuffer.data() + pos;
        if (b[0] == FRAME_HEADER1 && b[1] == FRAME_HEADER2 && b[6] == FRAME_TRAILER1 && b[7] == FRAME_TRAILER2) {
            Frame f;
            std::copy(b, b + FRAME_SIZE, f.begin());
            // A full queue drops the newest frame. Counted as cut last, so
            // whoever sees the cut count sees the drop too.
            if (m_queue._set_queues_data(f) != 0)
                m_framesDropped.fetch_add(1);
            m_framesCut.fetch_add(1);
            pos += FRAME_SIZE;
        } else {
            ++pos;
        }
    }
    m_rxBuffer.erase(m_rxBuffer.begin(), m_rxBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
}
