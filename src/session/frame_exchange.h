#pragma once
// The one way a frame is sent and its reply awaited. Every reply is decoded
// by the connection's read-data thread (into the mirror and the log, as for
// the pages); a caller that waits for one arms a ticket for its reply code
// before the frame goes, and the first reply with that code decoded after
// that answers the first ticket still open for it. Who sends how often is
// the pacing of the frame (RegisterClass::Pacing): the pages' pause before
// each frame, or none when the caller sends its next frame only once the
// reply came (scripts, the recorder, the command-line tool).
//
// A wait ends with the reply, at its deadline, when the link is lost, or
// when the caller's stop condition holds (checked whenever wake() is called
// and in short slices). While any ticket is open the read-data thread decodes
// each reply as soon as it is queued, instead of on its next pass.
//
// The connection session owns one; the register map, the recorder, the
// endpoint and the command-line tool all go through it.

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/frame.h"
#include "common/wait_function.h"
#include "model/register_class.h"

class ConnectionSession;

class FrameExchange : public QObject {
    Q_OBJECT
public:
    using Pacing = RegisterClass::Pacing;
    using Stop = std::function<bool()>;
    using Ticket = std::uint64_t;

    enum class End {
        Answered, // a reply came (good or not: see Result::good)
        NotSent,  // the frame did not go out
        NoReply,  // none within the wait
        LinkLost, // the port is gone
        Stopped,  // the caller's stop condition
    };

    struct Result {
        End end = End::NoReply;
        std::optional<ParsedReply> reply; // when answered
        bool good = false; // the decoder's verdict: CRC matched, success, a byte
        bool answered() const { return end == End::Answered; }
        // The value the decoder put into the mirror: a reply whose CRC
        // matched and that carries a byte (whatever status it reports).
        std::optional<int> stored() const;
    };

    // A raw frame (not one of the model's operations): no status line, and
    // with quiet its reply adds no log line either.
    struct Frame {
        int command = 0;
        int d0 = 0;
        int d1 = 0;
        int replyCode = 0;
        Pacing pacing = Pacing::Reply;
        bool quiet = false;
        // Run once the frame went out, before its reply is awaited.
        std::function<void()> onSent;
    };

    FrameExchange(RegisterClass& registers, ConnectionSession& session, QObject* parent = nullptr);
    ~FrameExchange() override;

    // Armed before the frame goes: the reply may be decoded before the send
    // returns. Every ticket is either awaited or forgotten.
    Ticket expect(int replyCode);
    void forget(Ticket ticket);
    // Waits until the ticket is answered, the wait ran out, the link is lost
    // or stop holds; the ticket is done with afterwards. slices, where given,
    // spends the wait (the window's waiter keeps painting meanwhile).
    Result await(Ticket ticket, std::chrono::milliseconds wait, const Stop& stop = {},
                 const WaitFunction& slices = {});

    // One frame by send() (one of the model's operations; false: not sent)
    // and its reply.
    Result exchange(int replyCode, const std::function<bool()>& send, std::chrono::milliseconds wait,
                    const Stop& stop = {});
    // One raw frame and its reply. A window-paced frame spends the pause here,
    // cut short when stop holds or the link is lost.
    Result exchange(const Frame& frame, std::chrono::milliseconds wait, const Stop& stop = {});

    // Stop conditions are asked again at once (a caller's condition changed).
    void wake();

    bool linkGone() const;
    // Tickets open now (for tests).
    std::size_t openTickets() const;

private:
    struct Waiting {
        Ticket ticket;
        int replyCode;
        bool answered = false;
        ParsedReply reply;
        bool good = false;
    };
    void received(const ParsedReply& reply, bool good); // decoding thread
    void lost();                                        // read-data thread
    void promptWhileOpen(); // not under m_mutex
    Waiting* find(Ticket ticket);                       // under m_mutex
    bool pause(std::chrono::milliseconds d, const Stop& stop);

    RegisterClass& m_registers;
    ConnectionSession& m_session;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Waiting> m_waiting; // in the order armed
    Ticket m_next = 1;
    std::mutex m_promptMutex; // one change of the decoding's pace at a time
    bool m_prompt = false;    // under m_promptMutex
    std::uint64_t m_wakes = 0; // wake() and lost link calls
};
