// The network lines' shared part: reading the address, connecting, the
// opening's waits for the server, the bytes written and their time on the
// serial wire, and the end of a connection as a fault of the line.

#include "serial/netline.h"

#include "core/systemerror.h"
#include "serial/porterrors.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// What a server's words at the start may keep of its text, to tell a busy
// port by.
constexpr qsizetype OpeningTextKept = 256;

} // namespace

NetLine::NetLine(LinePort &port)
    : m_port(port),
      m_socket(port.owner(), {
                                 .received = [this](const QByteArray &bytes) {
                                     m_heard = true;
                                     take(bytes);
                                 },
                                 .handedOver = [this] {
                                     if (!m_opening)
                                         m_port.handedOver();
                                 },
                                 .failed = [this](const QString &reason) {
                                     if (m_opening)
                                         m_openingFailure = reason;
                                     else
                                         m_port.lineFault(reason);
                                 },
                             })
{
    m_clock.start();
}

QString NetLine::refusal(const QString &node)
{
    QString error;
    return parseNetAddress(node, &error) ? QString() : error;
}

double NetLine::nowMs() const
{
    return double(m_clock.nsecsElapsed()) / 1e6;
}

void NetLine::open(const QString &node, const LineSettings &settings)
{
    QString error;
    const std::optional<NetAddress> address = parseNetAddress(node, &error);
    if (!address)
        m_port.failOpen(error);
    if (const QString unsupported = unsupportedSettingText(settings); !unsupported.isEmpty())
        m_port.failOpen(unsupported);
    m_node = node;
    QElapsedTimer connecting;
    connecting.start();
    if (const QString why = m_socket.connectTo(*address, QDeadlineTimer(ConnectMs)); !why.isEmpty())
        m_port.failOpen(why);
    m_opening = true;
    m_heard = false;
    m_openingText.clear();
    m_openingFailure.clear();
    setWireSettings(settings);
    m_wireEndMs = 0;
    try {
        begin(settings, connecting.elapsed());
        await([] { return true; }, 0);
    } catch (...) {
        m_opening = false;
        close();
        throw;
    }
    m_opening = false;
}

void NetLine::close()
{
    m_socket.close();
    m_wireEndMs = 0;
}

bool NetLine::await(const std::function<bool()> &done, int msecs)
{
    const QDeadlineTimer deadline(std::max(msecs, 0));
    for (;;) {
        if (!m_socket.isOpen()) {
            if (!m_opening)
                return false;
            // ser2net's words to a second client before it hangs up.
            if (m_openingText.toLower().contains("in use"))
                m_port.failInUse();
            m_port.failOpen(m_openingFailure.isEmpty() ? serverClosedText() : m_openingFailure);
        }
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        m_socket.waitForReadable(int(deadline.remainingTime()));
    }
}

void NetLine::deliver(const QByteArray &bytes)
{
    if (!m_opening) {
        m_port.received(bytes);
        return;
    }
    m_openingText += bytes.left(std::max<qsizetype>(0, OpeningTextKept - m_openingText.size()));
}

void NetLine::sendProtocol(const QByteArray &bytes)
{
    if (const int error = m_socket.send(bytes); error != 0 && !m_opening)
        m_port.failIO(QStringLiteral("zápis selhal: ") + errorText(error, ErrorSubject::Device));
}

void NetLine::setWireSettings(const LineSettings &settings)
{
    m_msPerByte = double(bitsPerByte(settings)) * 1000.0 / double(std::max(settings.baud, 1));
}

void NetLine::letWrittenBytesLeave(double roundTripMs)
{
    const double leftMs = m_wireEndMs + roundTripMs / 2 - nowMs();
    if (leftMs > 0)
        await([] { return false; }, int(std::ceil(leftMs)));
}

void NetLine::write(const char *data, int count)
{
    const double now = nowMs();
    m_wireEndMs = std::max(m_wireEndMs, now) + count * m_msPerByte;
    if (const int error = m_socket.send(encode(data, count)); error != 0)
        m_port.failIO(QStringLiteral("zápis selhal: ") + errorText(error, ErrorSubject::Device));
}

qint64 NetLine::driverQueue() const
{
    if (!isOpen())
        return 0;
    const double backlogMs = m_wireEndMs - nowMs();
    const qint64 onWire = backlogMs > 0 ? qint64(std::ceil(backlogMs / m_msPerByte)) : 0;
    return std::max<qint64>(0, std::max(onWire, m_socket.unacknowledged()) - m_socket.pending());
}

bool NetLine::waitForReadable(int msecs)
{
    return m_socket.waitForReadable(msecs);
}

} // namespace orv
