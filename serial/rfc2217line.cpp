// The RFC 2217 line: the negotiation and the settings of an opening, a
// setting changed on the open line and waited for, the modem lines, and the
// server's words read apart from the data.

#include "serial/rfc2217line.h"

#include "serial/porterrors.h"

#include <QElapsedTimer>

#include <algorithm>

namespace orv {

namespace {

// The values of COM-PORT-OPTION's commands (RFC 2217).
constexpr char ParityCodes[] = {1, 2, 3, 4, 5};   // by Parity: none, odd, even, mark, space
constexpr char NoFlowControl = 1;
constexpr char DtrOn = 8, DtrOff = 9, RtsOn = 11, RtsOff = 12;
constexpr char PurgeReceived = 1;                 // what the server received from the device
// How long the opening lets a server speak first before it makes its offers.
constexpr int ServerFirstMs = 300;

QByteArray byteValue(int value)
{
    return QByteArray(1, char(value));
}

QByteArray baudValue(qint32 baud)
{
    const auto b = quint32(baud);
    const char bytes[] = {char(b >> 24), char(b >> 16), char(b >> 8), char(b)};
    return QByteArray(bytes, sizeof bytes);
}

// An answer that does not confirm a request, in the words of the settings.
QString answeredName(ComPortCommand command, const QByteArray &value)
{
    const int first = value.isEmpty() ? -1 : int(quint8(value.at(0)));
    switch (command) {
    case ComPortCommand::SetBaudRate:
        if (value.size() == 4)
            return baudName(qint32((quint32(quint8(value[0])) << 24) | (quint32(quint8(value[1])) << 16)
                                   | (quint32(quint8(value[2])) << 8) | quint32(quint8(value[3]))));
        break;
    case ComPortCommand::SetDataSize:
        if (first >= 5 && first <= 8)
            return dataBitsName(quint16(first));
        break;
    case ComPortCommand::SetParity: {
        const char *end = std::end(ParityCodes);
        const char *found = std::find(std::begin(ParityCodes), end, char(first));
        if (found != end)
            return parityName(Parity(found - std::begin(ParityCodes)));
        break;
    }
    case ComPortCommand::SetStopSize:
        if (first == 1 || first == 2)
            return stopBitsName(quint16(first));
        if (first == 3)
            return QStringLiteral("1,5 stop bitu");
        break;
    default:
        break;
    }
    return QStringLiteral("hodnota %1").arg(QString::fromLatin1(value.toHex(' ')));
}

} // namespace

Rfc2217Line::Request Rfc2217Line::request(LineSetting setting, const LineSettings &settings)
{
    const QString name = settingName(setting, settings);
    switch (setting) {
    case LineSetting::Baud:
        return {ComPortCommand::SetBaudRate, baudValue(settings.baud), name};
    case LineSetting::DataBits:
        return {ComPortCommand::SetDataSize, byteValue(settings.dataBits), name};
    case LineSetting::Parity:
        return {ComPortCommand::SetParity, byteValue(ParityCodes[int(settings.parity)]), name};
    case LineSetting::StopBits:
        return {ComPortCommand::SetStopSize, byteValue(settings.stopBits), name};
    }
    Q_UNREACHABLE();
}

void Rfc2217Line::begin(const LineSettings &settings, qint64)
{
    m_codec.reset();
    m_answers.clear();
    // The server speaks first, as ser2net and pyserial's server do: a busy
    // ser2net says so and hangs up at once, and a hang-up with bytes of
    // ours unread there would reset the connection and take its words with
    // it. One that says nothing is offered the options after a while.
    await([this] { return heardFromServer(); }, ServerFirstMs);
    sendProtocol(m_codec.start());
    // The data's form (binary or not) is settled before a byte of it goes.
    await([this] { return m_codec.comPortRefused() || (m_codec.comPortAgreed() && !m_codec.negotiating()); },
          NegotiationMs);
    if (m_codec.comPortRefused())
        m_port.failOpen(noComPortOptionText());
    if (!m_codec.comPortAgreed())
        m_port.failOpen(noNegotiationText(NegotiationMs / 1000));

    // The modem lines go first: a server that answers them does so before
    // the settings below, and one that does not is not waited for.
    setModemLines(settings.dtr, settings.rts);
    sendProtocol(TelnetCodec::comPortCommand(ComPortCommand::SetLineStateMask, byteValue(0)));
    sendProtocol(TelnetCodec::comPortCommand(ComPortCommand::SetModemStateMask, byteValue(0)));
    // The purge comes last: what the server sends before its answer is from
    // before the opening.
    const QList<Request> requests{
        request(LineSetting::Baud, settings),
        request(LineSetting::DataBits, settings),
        request(LineSetting::Parity, settings),
        request(LineSetting::StopBits, settings),
        {ComPortCommand::SetControl, byteValue(NoFlowControl), QStringLiteral("bez řízení toku")},
        {ComPortCommand::PurgeData, byteValue(PurgeReceived), QStringLiteral("vyprázdnění přijatých dat na serveru")},
    };
    if (const QString why = settle(requests); !why.isEmpty())
        m_port.failOpen(why);
}

QString Rfc2217Line::settle(const QList<Request> &requests)
{
    QElapsedTimer clock;
    clock.start();
    for (const Request &r : requests) {
        m_answers.erase(r.command);
        sendProtocol(TelnetCodec::comPortCommand(r.command, r.value));
    }
    const auto answered = [&] {
        return std::all_of(requests.begin(), requests.end(), [&](const Request &r) { return m_answers.count(r.command); });
    };
    if (await(answered, AnswerMs))
        m_roundTripMs = double(clock.nsecsElapsed()) / 1e6;
    if (!isOpen())
        return QString();
    for (const Request &r : requests) {
        const auto it = m_answers.find(r.command);
        if (it == m_answers.end())
            return unconfirmedText(r.name, AnswerMs / 1000);
        if (it->second != r.value)
            return serverRefusedText(r.name, answeredName(r.command, it->second));
    }
    return QString();
}

void Rfc2217Line::apply(LineSetting setting, const LineSettings &settings)
{
    letWrittenBytesLeave(m_roundTripMs);
    if (!isOpen())
        return;
    if (const QString why = settle({request(setting, settings)}); !why.isEmpty())
        m_port.failIO(why);
    setWireSettings(settings);
}

void Rfc2217Line::setModemLines(bool dtr, bool rts)
{
    sendProtocol(TelnetCodec::comPortCommand(ComPortCommand::SetControl, byteValue(dtr ? DtrOn : DtrOff)));
    sendProtocol(TelnetCodec::comPortCommand(ComPortCommand::SetControl, byteValue(rts ? RtsOn : RtsOff)));
}

void Rfc2217Line::take(const QByteArray &bytes)
{
    TelnetCodec::Decoded decoded;
    m_codec.decode(bytes.constData(), bytes.size(), decoded);
    // Answered from the socket's own event: a send that fails here is the
    // connection's failure, which its reading tells.
    if (!decoded.reply.isEmpty())
        (void)m_socket.send(decoded.reply);
    for (const ComPortMessage &message : decoded.comPort) {
        switch (message.command) {
        case ComPortCommand::SetControl:
            // Of SET-CONTROL's answers only the flow control's is awaited;
            // those to DTR and RTS come or do not.
            if (message.value.size() == 1 && message.value.at(0) >= 0 && message.value.at(0) <= 3)
                m_answers[message.command] = message.value;
            break;
        case ComPortCommand::SetBaudRate:
        case ComPortCommand::SetDataSize:
        case ComPortCommand::SetParity:
        case ComPortCommand::SetStopSize:
        case ComPortCommand::PurgeData:
            m_answers[message.command] = message.value;
            break;
        default:
            // The signature, the line and modem state and their masks.
            break;
        }
    }
    if (!decoded.data.isEmpty())
        deliver(decoded.data);
}

QByteArray Rfc2217Line::encode(const char *data, int count)
{
    return m_codec.encodeData(data, count);
}

} // namespace orv
