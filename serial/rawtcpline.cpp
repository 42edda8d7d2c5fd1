// The raw TCP line: the wait for a busy server's hang-up, the settings kept
// for the wire's time, and the note of what the server must have.

#include "serial/rawtcpline.h"

#include "serial/porterrors.h"

#include <algorithm>

namespace orv {

namespace {

bool same(const LineSettings &a, const LineSettings &b)
{
    return a.baud == b.baud && a.parity == b.parity && a.dataBits == b.dataBits && a.stopBits == b.stopBits;
}

} // namespace

void RawTcpLine::begin(const LineSettings &settings, qint64 connectMs)
{
    m_settings = settings;
    if (m_toldNode != m_node) {
        m_toldNode = m_node;
        m_told.reset();
    }
    // Nothing is awaited but the end of the connection.
    await([] { return false; }, int(std::clamp<qint64>(3 * connectMs + 50, 100, 1000)));
}

void RawTcpLine::apply(LineSetting, const LineSettings &settings)
{
    m_settings = settings;
    setWireSettings(settings);
}

QByteArray RawTcpLine::encode(const char *data, int count)
{
    if (!m_told || !same(*m_told, m_settings)) {
        m_told = m_settings;
        m_port.note(rawSettingsText(m_settings));
    }
    return QByteArray(data, count);
}

} // namespace orv
