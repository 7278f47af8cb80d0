#include "phy/uart_shared_state.h"

#include <algorithm>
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

bool hasMarkers(const std::uint8_t* b)
{
    return b[0] == FRAME_HEADER1 && b[1] == FRAME_HEADER2 && b[6] == FRAME_TRAILER1 && b[7] == FRAME_TRAILER2;
}

bool crcMatches(const std::uint8_t* b)
{
    const std::uint16_t crc = crc16_mcrf4xx(b, 8);
    return b[8] == (crc >> 8) && b[9] == (crc & 0xFF);
}

struct Resync {
    std::size_t offset = 0; // where a good frame begins inside the window; 0: none
    bool undecided = false; // a header inside the window lacks the bytes to judge it
};

// Looks for a whole good frame (markers and CRC) beginning inside the window
// at b; `avail` bytes are buffered from b on, the window's ten and any after.
Resync goodFrameInside(const std::uint8_t* b, std::size_t avail)
{
    Resync r;
    for (std::size_t k = 1; k < FRAME_SIZE; ++k) {
        if (b[k] != FRAME_HEADER1)
            continue;
        const bool seen = k + 1 < avail;
        if (seen && b[k + 1] != FRAME_HEADER2)
            continue;
        if (!seen || k + FRAME_SIZE > avail) {
            // Every later header would need still more bytes.
            r.undecided = true;
            return r;
        }
        if (hasMarkers(b + k) && crcMatches(b + k)) {
            r.offset = k;
            return r;
        }
    }
    return r;
}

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
    m_receiver.setWakeHook([this] { wakeReceiver(); });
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

std::string UART_Shared_State::openFailure() const
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    return m_openFailure;
}

void UART_Shared_State::setOpenFailure(std::string reason)
{
    std::lock_guard<std::mutex> lk(m_listMutex);
    m_openFailure = std::move(reason);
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
    // A thread that ended on its own (port failure) is joined by start(); one
    // still running is stopped first, as a new open replaces it.
    m_receiver.stop();
    drainWakePipe();
    m_receiver.start([this] { receiveLoop(); });
}

void UART_Shared_State::stopReceiver()
{
    m_receiver.stop();
    drainWakePipe();
}

void UART_Shared_State::receiveLoop()
{
    using clock = std::chrono::steady_clock;
    m_rxBuffer.clear();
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
            withPort([this](SerialPort& port) {
                // At least one byte: a read of a hung-up line reports it.
                const std::size_t want = std::clamp<std::size_t>(port.inWaiting(), 1, kReadChunk);
                const std::size_t old = m_rxBuffer.size();
                m_rxBuffer.resize(old + want);
                m_rxBuffer.resize(old + port.read(m_rxBuffer.data() + old, want));
            });
            if (cutFrames(false))
                decideBy = clock::now() + kDecideWait;
            else
                decideBy.reset();
        }
    } catch (const PortFailure&) {
        // The board was unplugged or the port vanished.
        m_disconnected.store(true);
        withPort([](SerialPort& port) { port.close(); });
    } catch (...) {
        withPort([](SerialPort& port) { port.close(); });
    }
}

bool UART_Shared_State::cutFrames(bool decideNow)
{
    // A frame is cut only where header and trailer stand at their places; any
    // other byte is dropped on its own, so a stray byte costs at most the frame
    // it lands in instead of shifting every later one.
    //
    // A window whose markers stand but whose CRC is wrong may be a frame that
    // lost bytes, topped up with the start of the next one. If a good frame
    // begins inside it, the damaged bytes are dropped and the good frame is
    // cut next; otherwise the window goes up with its bad CRC, as a corrupted
    // reply. When the bytes that decide this have not all come yet, the window
    // waits (the caller gives them kDecideWait, then calls with decideNow).
    // That never holds back a whole good frame: one that begins inside the
    // window would be decided, and one beginning after it ends later than any
    // undecided header inside it, so it cannot be whole yet either.
    std::size_t pos = 0;
    bool undecided = false;
    while (m_rxBuffer.size() - pos >= FRAME_SIZE) {
        const std::uint8_t* b = m_rxBuffer.data() + pos;
        if (!hasMarkers(b)) {
            ++pos;
            continue;
        }
        if (!crcMatches(b)) {
            const Resync inside = goodFrameInside(b, m_rxBuffer.size() - pos);
            if (inside.offset != 0) {
                pos += inside.offset;
                continue;
            }
            if (inside.undecided && !decideNow) {
                undecided = true;
                break;
            }
        }
        Frame f;
        std::copy(b, b + FRAME_SIZE, f.begin());
        // A full queue drops the newest frame. Counted as cut last, so
        // whoever sees the cut count sees the drop too.
        if (m_queue._set_queues_data(f) != 0)
            m_framesDropped.fetch_add(1);
        m_framesCut.fetch_add(1);
        pos += FRAME_SIZE;
    }
    m_rxBuffer.erase(m_rxBuffer.begin(), m_rxBuffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return undecided;
}
