#include "serial/telnetcodec.h"

#include <utility>

namespace orv {

namespace {

using namespace telnet;

constexpr char Cr = 13;
constexpr char Nul = 0;

// The longest subnegotiation kept: COM-PORT-OPTION's longest is a signature
// text, which servers keep short.
constexpr qsizetype MaxSubnegotiation = 512;

bool wantedHere(std::uint8_t option)
{
    return option == Binary || option == SuppressGoAhead || option == ComPortOption;
}

bool wantedThere(std::uint8_t option)
{
    return option == Binary || option == SuppressGoAhead;
}

void command(QByteArray &out, std::uint8_t verb, std::uint8_t option)
{
    out += char(Iac);
    out += char(verb);
    out += char(option);
}

} // namespace

void TelnetCodec::reset()
{
    *this = TelnetCodec();
}

QByteArray TelnetCodec::start()
{
    QByteArray out;
    for (const std::uint8_t option : {Binary, SuppressGoAhead, ComPortOption}) {
        if (!m_local[option].enabled && !m_local[option].pending) {
            m_local[option].pending = true;
            command(out, Will, option);
        }
    }
    for (const std::uint8_t option : {Binary, SuppressGoAhead}) {
        if (!m_remote[option].enabled && !m_remote[option].pending) {
            m_remote[option].pending = true;
            command(out, Do, option);
        }
    }
    return out;
}

bool TelnetCodec::negotiating() const
{
    return m_local[Binary].pending || m_remote[Binary].pending || m_local[ComPortOption].pending;
}

// WILL and WONT speak of the server's side of an option, DO and DONT of the
// client's. An answer goes back only where the state changes and the client
// had not asked for that change itself.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option, QByteArray &reply)
{
    const bool theirs = verb == Will || verb == Wont;
    const bool enable = verb == Will || verb == Do;
    Side &side = theirs ? m_remote[option] : m_local[option];
    const bool wanted = theirs ? wantedThere(option) : wantedHere(option);
    const std::uint8_t agree = theirs ? Do : Will;
    const std::uint8_t refuse = theirs ? Dont : Wont;
    const bool asked = std::exchange(side.pending, false);
    if (enable) {
        if (!wanted) {
            command(reply, refuse, option);
            return;
        }
        side.refused = false;
        if (!side.enabled) {
            side.enabled = true;
            if (!asked)
                command(reply, agree, option);
        }
        return;
    }
    if (side.enabled) {
        side.enabled = false;
        if (!asked)
            command(reply, refuse, option);
    } else if (asked) {
        side.refused = true;
    }
}

void TelnetCodec::endSubnegotiation(Decoded &out)
{
    // The server's words in COM-PORT-OPTION are 100 above the client's
    // commands; a command of the client's own coming back is none of them.
    if (m_sbOption == ComPortOption && !m_sb.isEmpty() && !m_sbCut) {
        const auto code = std::uint8_t(m_sb.at(0));
        if (code >= 100 && code <= 100 + std::uint8_t(ComPortCommand::PurgeData))
            out.comPort.append({ComPortCommand(code - 100), m_sb.mid(1)});
    }
    m_sb.clear();
    m_sbCut = false;
}

void TelnetCodec::decode(const char *bytes, qsizetype count, Decoded &out)
{
    out.data.reserve(out.data.size() + count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = std::uint8_t(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (byte == Iac) {
                m_state = State::Iac;
                break;
            }
            // The NUL that follows a CR outside binary is no data.
            if (!(byte == 0 && m_afterCr && !receivesBinary()))
                out.data += char(byte);
            m_afterCr = byte == Cr;
            break;
        case State::Iac:
            m_state = State::Data;
            if (byte == Iac) {
                out.data += char(Iac);
                m_afterCr = false;
            } else if (byte == Sb) {
                m_state = State::SbOption;
            } else if (byte >= Will) {
                m_verb = byte;
                m_state = State::Verb;
            }
            // Any other command (NOP, GA, AYT, ...) carries nothing for the
            // line.
            break;
        case State::Verb:
            negotiate(m_verb, byte, out.reply);
            m_state = State::Data;
            break;
        case State::SbOption:
            m_sbOption = byte;
            m_sb.clear();
            m_sbCut = false;
            m_state = State::SbData;
            break;
        case State::SbData:
            if (byte == Iac) {
                m_state = State::SbIac;
                break;
            }
            if (m_sb.size() < MaxSubnegotiation)
                m_sb += char(byte);
            else
                m_sbCut = true;
            break;
        case State::SbIac:
            if (byte == Iac) {
                if (m_sb.size() < MaxSubnegotiation)
                    m_sb += char(Iac);
                else
                    m_sbCut = true;
                m_state = State::SbData;
            } else if (byte == Se) {
                endSubnegotiation(out);
                m_state = State::Data;
            } else {
                // IAC and anything but SE inside a subnegotiation: the
                // subnegotiation ends there (RFC 855), and what follows is
                // read as a command.
                endSubnegotiation(out);
                m_state = State::Iac;
                --i;
            }
            break;
        }
    }
}

QByteArray TelnetCodec::encodeData(const char *data, qsizetype count) const
{
    QByteArray out;
    out.reserve(count + count / 16 + 4);
    const bool binary = sendsBinary();
    for (qsizetype i = 0; i < count; ++i) {
        out += data[i];
        if (std::uint8_t(data[i]) == Iac)
            out += char(Iac);
        else if (data[i] == Cr && !binary)
            out += Nul;
    }
    return out;
}

QByteArray TelnetCodec::comPortCommand(ComPortCommand command, const QByteArray &value)
{
    QByteArray out;
    out += char(Iac);
    out += char(Sb);
    out += char(ComPortOption);
    out += char(command);
    for (const char c : value) {
        out += c;
        if (std::uint8_t(c) == Iac)
            out += char(Iac);
    }
    out += char(Iac);
    out += char(Se);
    return out;
}

} // namespace orv
