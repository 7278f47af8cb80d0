/*
 * Runs received bytes through a state machine that writes plain data to the caller's buffer and
 * diverts the rest: option verbs go to negotiate(), finished sub-negotiations to m_received.
 * Answers and our own requests gather in m_output, so the caller has to collect and send them
 * after decode() or a request. Negotiation also steers the data path: BINARY in m_remote decides
 * how decode() treats CR, BINARY in m_local how encode() does.
 */
#include "phy/telnet_codec.h"

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNul = 0x00;

} // namespace

TelnetCodec::TelnetCodec(std::initializer_list<std::uint8_t> local, std::initializer_list<std::uint8_t> remote)
{
    // Marks consent only; nothing is sent until a request is made or the other side asks.
    for (std::uint8_t o : local)
        m_local[o].accepted = true;
    for (std::uint8_t o : remote)
        m_remote[o].accepted = true;
}

void TelnetCodec::send(std::uint8_t verb, std::uint8_t option)
{
    m_output.insert(m_output.end(), {IAC, verb, option});
}

void TelnetCodec::requestLocal(std::uint8_t option)
{
    OptionState& s = m_local[option];
    if (s.enabled || s.requested)
        return;
    // Asking implies agreeing: without this, negotiate() would meet the other side's DO with WONT.
    s.accepted = true;
    s.requested = true;
    s.answered = false;
    send(WILL, option);
}

void TelnetCodec::requestRemote(std::uint8_t option)
{
    OptionState& s = m_remote[option];
    if (s.enabled || s.requested)
        return;
    s.accepted = true;
    s.requested = true;
    s.answered = false;
    send(DO, option);
}

void TelnetCodec::negotiate(OptionState& s, bool on, std::uint8_t yes, std::uint8_t no, std::uint8_t option)
{
    // Answer only a change of state: an answer to an answer would start the
    // endless exchange RFC 854 warns about.
    const bool wasRequested = s.requested;
    // Settled by a yes or a no alike, so a refused option can be requested again.
    s.requested = false;
    s.answered = true;
    if (on) {
        if (s.enabled)
            return;
        if (!s.accepted) {
            send(no, option);
            return;
        }
        s.enabled = true;
        // A DO that follows our WILL is its answer and gets none; an unasked DO gets WILL.
        if (!wasRequested)
            send(yes, option);
        return;
    }
    if (!s.enabled) {
        // A refusal of our request needs no answer; nor does one of what is off.
        return;
    }
    // The accepted flag stays set, so the option can be turned on again later.
    s.enabled = false;
    send(no, option);
}

void TelnetCodec::onVerb(std::uint8_t verb, std::uint8_t option)
{
    // WILL and WONT speak of the sender's side, hence m_remote and a DO or DONT reply; DO and DONT
    // speak of ours.
    switch (verb) {
    case WILL: negotiate(m_remote[option], true, DO, DONT, option); break;
    case WONT: negotiate(m_remote[option], false, DO, DONT, option); break;
    case DO: negotiate(m_local[option], true, WILL, WONT, option); break;
    case DONT: negotiate(m_local[option], false, WILL, WONT, option); break;
    default: break;
    }
}

std::size_t TelnetCodec::decode(const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = in[i];
        switch (m_state) {
        case State::Cr:
            // CR NUL is a lone CR on a line that is not binary.
            m_state = State::Data;
            if (b == kNul)
                break;
            // Any other byte is handled as usual: CR LF yields both bytes, and CR IAC still starts
            // a command.
            [[fallthrough]];
        case State::Data:
            if (b == IAC) {
                m_state = State::Iac;
            } else {
                // The index n never passes i, so decoding in place overwrites only bytes already
                // read.
                out[n++] = b;
                if (b == kCr && !m_remote[BINARY].enabled)
                    m_state = State::Cr;
            }
            break;
        case State::Iac:
            if (b == IAC) {
                out[n++] = IAC;
                m_state = State::Data;
            } else if (b >= WILL) {
                // IAC was tested first, so only 251 to 254 get here.
                m_verb = b;
                m_state = State::Verb;
            } else if (b == SB) {
                m_state = State::SbOption;
            } else {
                // NOP, DM, GA, BRK, ... and codes telnet does not define:
                // nothing for a serial line, dropped with their IAC.
                m_state = State::Data;
            }
            break;
        case State::Verb:
            onVerb(m_verb, b);
            m_state = State::Data;
            break;
        case State::SbOption:
            m_sb.option = b;
            m_sb.payload.clear();
            m_state = State::SbData;
            break;
        case State::SbData:
            // Payload bytes beyond the limit are still consumed, which keeps the search for IAC SE
            // in step.
            if (b == IAC)
                m_state = State::SbIac;
            else if (m_sb.payload.size() < kLongestSubnegotiation)
                m_sb.payload.push_back(b);
            break;
        case State::SbIac:
            if (b == IAC) {
                if (m_sb.payload.size() < kLongestSubnegotiation)
                    m_sb.payload.push_back(IAC);
                m_state = State::SbData;
            } else if (b == SE) {
                m_received.push_back(std::move(m_sb));
                m_sb = Subnegotiation{};
                m_state = State::Data;
            } else {
                // An unterminated sub-negotiation: dropped, and the byte read
                // as the command its IAC began.
                m_sb = Subnegotiation{};
                m_state = State::Iac;
                // Reads this byte again in state Iac, so IAC SB 44 IAC WILL 0 still negotiates
                // option 0. At i = 0 the unsigned wrap is undone by the loop's ++i.
                --i;
            }
            break;
        }
    }
    return n;
}

std::vector<std::uint8_t> TelnetCodec::encode(const std::uint8_t* data, std::size_t size) const
{
    const bool binary = m_local[BINARY].enabled;
    std::vector<std::uint8_t> out;
    // An estimate, not a bound: 100 bytes reserve 114, while 100 bytes of 0xFF grow to 200.
    out.reserve(size + size / 8 + 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Without binary, 0D FF becomes 0D 00 FF FF; with it, 0D FF FF.
        out.push_back(data[i]);
        if (data[i] == IAC)
            out.push_back(IAC);
        else if (data[i] == kCr && !binary)
            out.push_back(kNul);
    }
    return out;
}

std::vector<std::uint8_t> TelnetCodec::subnegotiation(std::uint8_t option, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out = {IAC, SB, option};
    for (std::uint8_t b : payload) {
        out.push_back(b);
        if (b == IAC)
            out.push_back(IAC);
    }
    // Added after the doubling loop, so this IAC stays single and ends the payload.
    out.insert(out.end(), {IAC, SE});
    return out;
}

std::vector<std::uint8_t> TelnetCodec::takeOutput()
{
    std::vector<std::uint8_t> out;
    // The swap empties the member in the same step, so no answer is handed out twice.
    out.swap(m_output);
    return out;
}

std::vector<TelnetCodec::Subnegotiation> TelnetCodec::takeSubnegotiations()
{
    std::vector<Subnegotiation> out;
    out.swap(m_received);
    return out;
}
