#pragma once
// The telnet layer of a network serial port (RFC 854 framing, RFC 855 option
// negotiation, RFC 856 binary transmission): it takes the commands and
// sub-negotiations out of the received byte stream, keeping its place across
// reads, answers the option requests of the other side, and codes outgoing
// data (0xFF doubled, CR followed by NUL while that direction is not binary).
// No I/O: the caller moves the bytes and sends what takeOutput() returns.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

class TelnetCodec {
public:
    enum Command : std::uint8_t {
        SE = 240,
        NOP = 241,
        DM = 242,
        BRK = 243,
        IP = 244,
        AO = 245,
        AYT = 246,
        EC = 247,
        EL = 248,
        GA = 249,
        SB = 250,
        WILL = 251,
        WONT = 252,
        DO = 253,
        DONT = 254,
        IAC = 255,
    };
    enum Option : std::uint8_t {
        BINARY = 0,
        ECHO = 1,
        SGA = 3,
        COM_PORT_OPTION = 44,
    };

    struct Subnegotiation {
        std::uint8_t option;
        std::vector<std::uint8_t> payload; // IAC IAC already undone
    };

    // A sub-negotiation longer than this is cut there (the rest is dropped):
    // the RFC 2217 ones are a few bytes, a signature text some dozens.
    static constexpr std::size_t kLongestSubnegotiation = 1024;

    // local: options this side agrees to perform (WILL); remote: options it
    // agrees to let the other side perform (DO). Everything else is refused.
    TelnetCodec(std::initializer_list<std::uint8_t> local, std::initializer_list<std::uint8_t> remote);

    // Asks for option on this side (WILL) or on the other side (DO); the
    // request goes to takeOutput() unless the option is on or asked for.
    void requestLocal(std::uint8_t option);
    void requestRemote(std::uint8_t option);

    // Decodes size received bytes into out (room for size bytes: data never
    // grows; out may be in itself) and returns how many data bytes it holds. Commands are dropped,
    // option requests answered, sub-negotiations kept for
    // takeSubnegotiations(); a sequence cut by the end of in goes on at the
    // next call.
    std::size_t decode(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

    // Data coded for sending.
    std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size) const;
    // IAC SB option payload IAC SE, 0xFF in the payload doubled.
    static std::vector<std::uint8_t> subnegotiation(std::uint8_t option, const std::vector<std::uint8_t>& payload);

    // Answers and requests waiting to be sent, and the sub-negotiations
    // received, in order; each call empties its list.
    std::vector<std::uint8_t> takeOutput();
    std::vector<Subnegotiation> takeSubnegotiations();

    bool localEnabled(std::uint8_t option) const { return m_local[option].enabled; }
    bool remoteEnabled(std::uint8_t option) const { return m_remote[option].enabled; }
    // Whether the other side has said yes or no to the option since it was asked for.
    bool localAnswered(std::uint8_t option) const { return m_local[option].answered; }
    bool remoteAnswered(std::uint8_t option) const { return m_remote[option].answered; }

private:
    struct OptionState {
        bool accepted = false;  // we agree to it
        bool enabled = false;
        bool requested = false; // our request awaits its answer
        bool answered = false;
    };
    enum class State { Data, Cr, Iac, Verb, SbOption, SbData, SbIac };

    void onVerb(std::uint8_t verb, std::uint8_t option);
    // The other side asked for (on) or refused/ended (off) an option of
    // either side; yes/no are the verbs that agree or refuse.
    void negotiate(OptionState& s, bool on, std::uint8_t yes, std::uint8_t no, std::uint8_t option);
    void send(std::uint8_t verb, std::uint8_t option);

    std::array<OptionState, 256> m_local{};
    std::array<OptionState, 256> m_remote{};
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    Subnegotiation m_sb{};
    std::vector<std::uint8_t> m_output;
    std::vector<Subnegotiation> m_received;
};
