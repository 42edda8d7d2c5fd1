#pragma once
// The client's side of Telnet (RFC 854, 855) with the options a serial port
// on the network needs (BINARY, RFC 856; SUPPRESS-GO-AHEAD, RFC 858;
// COM-PORT-OPTION, RFC 2217), as bytes in and bytes out, with no I/O: the
// network line (rfc2217line.h) feeds it what the socket gives and sends what
// it returns.
//
//  - Data: 0xFF (IAC) is doubled both ways. While the server has not agreed
//    that the client sends in binary, a CR goes as CR NUL; while the server
//    does not send in binary, the NUL after a CR is dropped, as RFC 854 has
//    it. With BINARY agreed both ways (every server met so far agrees) the
//    bytes pass as they are.
//  - Negotiation: the client asks for BINARY and SUPPRESS-GO-AHEAD both ways
//    and offers COM-PORT-OPTION; it refuses every other option, answers a
//    request once and never acknowledges a state it is already in, so that
//    two sides cannot loop (RFC 854's rule). A request of the server's that
//    crosses one of the client's for the same option is taken as its answer.
//  - COM-PORT-OPTION: the client's commands are built here; what the server
//    says in that option (its answers to the commands, 100 above them, and
//    its notifications) comes out as messages, numbered as the client's
//    commands are. Other subnegotiations are read and dropped; one longer
//    than any the option has is cut, so that a server cannot make the
//    decoder hold without end.

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>

namespace orv {

namespace telnet {
inline constexpr std::uint8_t Iac = 255;
inline constexpr std::uint8_t Dont = 254;
inline constexpr std::uint8_t Do = 253;
inline constexpr std::uint8_t Wont = 252;
inline constexpr std::uint8_t Will = 251;
inline constexpr std::uint8_t Sb = 250;
inline constexpr std::uint8_t Se = 240;

inline constexpr std::uint8_t Binary = 0;
inline constexpr std::uint8_t SuppressGoAhead = 3;
inline constexpr std::uint8_t ComPortOption = 44;
} // namespace telnet

// The commands of COM-PORT-OPTION as the client sends them; the server's
// answer to one carries its number plus 100.
enum class ComPortCommand : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};

// What the server said in COM-PORT-OPTION: `command` is the client's number
// of it (an answer to SET-BAUDRATE is SetBaudRate), `value` the bytes after
// it, undoubled.
struct ComPortMessage {
    ComPortCommand command;
    QByteArray value;
    bool operator==(const ComPortMessage &) const = default;
};

class TelnetCodec {
public:
    // What one piece of received bytes gave.
    struct Decoded {
        QByteArray data;                // the serial line's bytes
        QByteArray reply;               // negotiation answers to send back
        QList<ComPortMessage> comPort;  // in the order they came
        bool operator==(const Decoded &) const = default;
    };

    // Forgets everything negotiated: a new connection.
    void reset();
    // The client's requests at the start of a connection.
    QByteArray start();

    // Takes the next `count` received bytes; a command or a subnegotiation
    // cut between two pieces is completed by the next one.
    void decode(const char *bytes, qsizetype count, Decoded &out);

    // The serial line's bytes as they go on the connection.
    QByteArray encodeData(const char *data, qsizetype count) const;
    // One COM-PORT-OPTION command with its value.
    static QByteArray comPortCommand(ComPortCommand command, const QByteArray &value);

    // The server has agreed to COM-PORT-OPTION (DO), or refused it (DONT).
    bool comPortAgreed() const { return m_local[telnet::ComPortOption].enabled; }
    bool comPortRefused() const { return m_local[telnet::ComPortOption].refused; }
    // A request of the client's for BINARY or COM-PORT-OPTION is still
    // unanswered: data sent now might go in the wrong form.
    bool negotiating() const;
    bool sendsBinary() const { return m_local[telnet::Binary].enabled; }
    bool receivesBinary() const { return m_remote[telnet::Binary].enabled; }

private:
    // One side of one option: the client's (local) or the server's (remote).
    struct Side {
        bool enabled = false;
        bool pending = false;   // the client asked and has no answer yet
        bool refused = false;   // the client asked and was refused
    };
    enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };

    void negotiate(std::uint8_t verb, std::uint8_t option, QByteArray &reply);
    void endSubnegotiation(Decoded &out);

    std::array<Side, 256> m_local{};
    std::array<Side, 256> m_remote{};
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_sbOption = 0;
    QByteArray m_sb;
    bool m_sbCut = false;
    bool m_afterCr = false;     // the last data byte was a CR
};

} // namespace orv
