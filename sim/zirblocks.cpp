#include "sim/zirblocks.h"

#include <QRegularExpression>

namespace orv::sim {

namespace {

constexpr int SpeedTable[] = {300, 600, 1200, 2400, 4800, 9600, 19200};

quint8 toBcd(int value)
{
    return quint8((value / 10) * 16 + value % 10);
}

std::optional<int> fromBcd(char byte)
{
    const int hi = quint8(byte) >> 4, lo = quint8(byte) & 0x0F;
    if (hi > 9 || lo > 9)
        return std::nullopt;
    return hi * 10 + lo;
}

} // namespace

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString hexByte(char byte)
{
    return QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
}

QDateTime naiveDateTime(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::UTC);
}

int DataLine::baud() const
{
    return speedCode >= 1 && speedCode <= 7 ? SpeedTable[speedCode - 1] : 0;
}

LineKey serviceLine(Interface iface)
{
    return iface == Interface::Rs232 ? LineKey{9600, 2} : LineKey{1200, 1};
}

int bitsPerByte(Interface iface, const DataLine &data, LineKey settings)
{
    if (settings == serviceLine(iface))
        return iface == Interface::Rs232 ? 1 + 8 + 2 : 1 + 8 + 1 + 1; // 8N2, 8E1
    if (settings == data.key())
        return 1 + data.dataBits + (data.parity != 0 ? 1 : 0) + data.stopBits;
    return 1 + 8 + settings.stopBits;
}

std::optional<QString> checkConfigBlock(const QByteArray &block, int model)
{
    if (block.size() != zir::ConfigBlockSize)
        return QStringLiteral("block of %1 bytes").arg(block.size());
    const int speed = quint8(block[0]);
    const int maxSpeed = model == 1 ? 5 : 7;
    if (speed < 1 || speed > maxSpeed)
        return QStringLiteral("speed %1 not in 1 to %2").arg(speed).arg(maxSpeed);
    if (quint8(block[1]) > 2)
        return QStringLiteral("parity %1 not in 0 to 2").arg(quint8(block[1]));
    if (block[2] != 1 && block[2] != 2)
        return QStringLiteral("stop bits %1 not 1 or 2").arg(quint8(block[2]));
    if (quint8(block[3]) > 1)
        return QStringLiteral("data bits %1 not 0 or 1").arg(quint8(block[3]));
    for (int i = 5; i < 175; ++i) {
        if (block[i] != 0x01)
            return QStringLiteral("byte %1 is %2, not 01").arg(i).arg(hexByte(block[i]));
    }
    if (quint8(block[175]) != 0xFF)
        return QStringLiteral("end mark is %1, not ff").arg(hexByte(block[175]));
    return std::nullopt;
}

std::optional<QString> checkClockBlock(const QByteArray &block)
{
    if (block.size() != zir::ClockBlockSize)
        return QStringLiteral("block of %1 bytes").arg(block.size());
    int v[zir::ClockBlockSize];
    for (int i = 0; i < zir::ClockBlockSize; ++i) {
        const auto value = fromBcd(block[i]);
        if (!value)
            return QStringLiteral("byte %1 is %2, not BCD").arg(i).arg(hexByte(block[i]));
        v[i] = *value;
    }
    if (!QDate::isValid(2000 + v[2], v[1], v[0]))
        return QStringLiteral("no date %1-%2-%3").arg(v[0]).arg(v[1]).arg(v[2]);
    if (!QTime::isValid(v[3], v[4], v[5]))
        return QStringLiteral("no time %1:%2:%3").arg(v[3]).arg(v[4]).arg(v[5]);
    return std::nullopt;
}

QDateTime clockFromBlock(const QByteArray &block)
{
    auto at = [&](int i) { return fromBcd(block[i]).value_or(0); };
    return naiveDateTime(QDate(2000 + at(2), at(1), at(0)), QTime(at(3), at(4), at(5)));
}

QByteArray clockToBlock(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    QByteArray block;
    for (int value : {d.day(), d.month(), d.year() % 100, t.hour(), t.minute(), t.second(), 0})
        block.append(char(toBcd(value)));
    return block;
}

qsizetype currentLineLength(const QByteArray &memory)
{
    const qsizetype cr = memory.indexOf(zir::CR);
    if (cr < 0)
        return memory.size();
    if (cr + 1 < memory.size() && memory[cr + 1] == zir::LF)
        return cr + 2;
    return cr + 1;
}

QDateTime parseClockText(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(\d{1,2})-(\d{1,2})-(\d{2})\s+(\d{1,2}):(\d{1,2}):(\d{1,2})\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    auto n = [&](int i) { return m.captured(i).toInt(); };
    const QDate date(2000 + n(3), n(2), n(1));
    const QTime time(n(4), n(5), n(6));
    if (!date.isValid() || !time.isValid())
        return {};
    return naiveDateTime(date, time);
}

QString clockText(const QDateTime &time)
{
    return time.toString(QStringLiteral("dd-MM-yy hh:mm:ss"));
}

QByteArray testLine(qint64 number)
{
    // "**Testovací sekvence pro testování ZIR 01/02**" in Windows-1250.
    static const QByteArray text("**Testovac\xED sekvence pro testov\xE1n\xED ZIR 01/02**");
    const QByteArray n = QByteArray::number(((number % 10000) + 10000) % 10000).rightJustified(4, '0');
    return n + text + n + "\r\n";
}

} // namespace orv::sim
