#include "phy/uart_shared_state.h"

#include "common/exception_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = 4096;

// How long a window with a bad CRC waits for the bytes that tell whether a
// good frame begins inside it (see cutFrames), counted from the last byte
// that arrived. The bytes of one frame follow each other within a character
// time (under 17 ms down to 600 baud), and the board sends the next reply only
// after the next command, so by then the missing bytes have come or will not.
constexpr std::chrono::milliseconds kDecideWait{20};

constexpr std::chrono::milliseconds kNoTimeLimit{-1};

} // namespace

UartSharedState::UartSharedState(std::chrono::milliseconds openWait, std::string sysTtyRoot,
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
    m_receiver.setWakeHook([this] { wakeReceiver(); });
}

UartSharedState::~UartSharedState()
{
    stopReceiver();
    m_port.close();
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

std::vector<std::string> UartSharedState::comPorts() const
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    return m_comPorts;
}

void UartSharedState::appendComPort(const std::string& device)
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    m_comPorts.push_back(device);
}

std::string UartSharedState::openFailure() const
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    return m_openFailure;
}

void UartSharedState::setOpenFailure(std::string reason)
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    m_openFailure = std::move(reason);
}

void UartSharedState::wakeReceiver()
{
    const char b = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    (void)!::write(m_wakePipe[1], &b, 1);
}

void UartSharedState::drainWakePipe()
{
    char buf[64];
    while (::read(m_wakePipe[0], buf, sizeof buf) > 0) {
    }
}

void UartSharedState::startReceiver()
{
    // A thread that ended on its own (port failure) is joined by start(); one
    // still running is stopped first, as a new open replaces it.
    m_receiver.stop();
    drainWakePipe();
    // A new open is a new link: frames cut from an earlier one (left when it
    // closed or was lost) are not its replies. The receive loop clears the
    // cutter's bytes in the same way.
    m_queue.clear();
    m_receiver.start([this] { receiveLoop(); });
}

void UartSharedState::stopReceiver()
{
    m_receiver.stop();
    drainWakePipe();
}

void UartSharedState::receiveLoop()
{
    using clock = std::chrono::steady_clock;
    m_cutter.clear();
    std::array<std::uint8_t, kReadChunk> chunk;
    // Set while a damaged window waits for the bytes that decide it.
    std::optional<clock::time_point> decideBy;
    try {
        while (!m_receiver.stopRequested()) {
            // No time limit unless a window waits to be decided: an idle link
            // sleeps until input, a hang-up or the wake-up pipe. Waiting needs
            // no lock: writers keep the port while we sleep.
            auto limit = kNoTimeLimit;
            if (decideBy)
                limit = std::max(std::chrono::milliseconds(0),
                                 std::chrono::ceil<std::chrono::milliseconds>(*decideBy - clock::now()));
            const auto r = m_port.waitReadable(limit, m_wakePipe[0]);
            if (r == SerialPort::WaitResult::Woken) {
                drainWakePipe();
                continue;
            }
            if (r == SerialPort::WaitResult::Timeout) {
                if (decideBy && clock::now() >= *decideBy) {
                    // The rest never came: the window goes up with its own verdict.
                    (void)cutFrames(true);
                    decideBy.reset();
                }
                continue;
            }
            withPort([&](SerialPort& port) {
                // At least one byte: a read of a hung-up line reports it.
                const std::size_t want = std::clamp<std::size_t>(port.inWaiting(), 1, kReadChunk);
                m_cutter.append(chunk.data(), port.read(chunk.data(), want));
            });
            if (cutFrames(false))
                decideBy = clock::now() + kDecideWait;
            else
                decideBy.reset();
        }
    } catch (const PortFailure& e) {
        // The board was unplugged or the port vanished. Said before the flag
        // is raised: whoever sees the flag finds the reason logged.
        m_debug.line(std::string("UART receive thread: port lost: ") + e.what());
        m_disconnected.store(true);
        withPort([](SerialPort& port) { port.close(); });
    } catch (const std::exception& e) {
        m_debug.line(std::string("UART receive thread ended, port closed: ") + e.what());
        withPort([](SerialPort& port) { port.close(); });
    } catch (...) {
        // The thread's last handler: nothing may escape it (that would end
        // the program), and what it caught is named (its type, when it is no
        // std::exception).
        m_debug.line("UART receive thread ended, port closed: " + currentExceptionText());
        withPort([](SerialPort& port) { port.close(); });
    }
}

bool UartSharedState::cutFrames(bool decideNow)
{
    return m_cutter.cut(decideNow, [this](const ReceivedFrame& f, std::uint64_t) {
        // A full queue drops the newest frame. Counted as cut last, so
        // whoever sees the cut count sees the drop too.
        if (m_queue._set_queues_data(f) != 0)
            m_framesDropped.fetch_add(1);
        m_framesCut.fetch_add(1);
    });
}
