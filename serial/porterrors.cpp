// Every error of the port object, of a node and of a line setting put into
// the words the user reads.

#include "serial/porterrors.h"

#include "core/systemerror.h"
#include "serial/portnode.h"

#include <cerrno>

namespace orv {

// ---- line settings in words --------------------------------------------------

QString baudName(qint32 baud)
{
    return QStringLiteral("rychlost %1 Bd").arg(baud);
}

QString parityName(Parity parity)
{
    switch (parity) {
    case Parity::None: return QStringLiteral("bez parity");
    case Parity::Odd: return QStringLiteral("parita lichá");
    case Parity::Even: return QStringLiteral("parita sudá");
    case Parity::Mark: return QStringLiteral("parita mark");
    case Parity::Space: return QStringLiteral("parita space");
    }
    return QString();
}

QString dataBitsName(quint16 bits)
{
    return QStringLiteral("%1 datových bitů").arg(bits);
}

QString stopBitsName(quint16 bits)
{
    return bits == 1 ? QStringLiteral("1 stop bit") : QStringLiteral("%1 stop bity").arg(bits);
}

QString settingName(LineSetting setting, const LineSettings &settings)
{
    switch (setting) {
    case LineSetting::Baud: return baudName(settings.baud);
    case LineSetting::Parity: return parityName(settings.parity);
    case LineSetting::DataBits: return dataBitsName(settings.dataBits);
    case LineSetting::StopBits: return stopBitsName(settings.stopBits);
    }
    return QString();
}

QString refusedText(const QString &setting)
{
    return QStringLiteral("ovladač portu odmítl nastavení „%1“").arg(setting);
}

QString unsupportedSettingText(const LineSettings &settings)
{
    if (!validDataBits(settings.dataBits))
        return QStringLiteral("nepodporovaný počet datových bitů %1").arg(settings.dataBits);
    if (!validStopBits(settings.stopBits))
        return QStringLiteral("nepodporovaný počet stop bitů %1").arg(settings.stopBits);
    if (settings.baud <= 0)
        return QStringLiteral("nepodporovaná rychlost %1 Bd").arg(settings.baud);
    return QString();
}

// ---- errors in words ----------------------------------------------------------

QString systemErrorText(const QString &text)
{
    if (const int error = errorFromSystemText(text))
        return errorText(error, ErrorSubject::Device);
    return withoutFullStop(text);
}

QString portObjectReason(QSerialPort::SerialPortError error, const QString &errorString)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return errorText(ENOENT, ErrorSubject::Device);
    case QSerialPort::PermissionError:
        return QStringLiteral("port je obsazen nebo chybí oprávnění (skupina dialout)");
    case QSerialPort::OpenError:
        return QStringLiteral("port je již otevřen");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("zařízení není sériový port");
    case QSerialPort::ReadError:
        // Mostly the end of data on a line that hung up; the system's error
        // number is then left over from an earlier call and says nothing.
        return QStringLiteral("zařízení ukončilo spojení");
    default:
        break;
    }
    return systemErrorText(errorString);
}

QString refusalText(const PortNode &node)
{
    switch (node.fault) {
    case PortNode::None:
        break;
    case PortNode::Console:
        return QStringLiteral("zařízení je systémová konzole");
    case PortNode::Missing:
        return portObjectReason(QSerialPort::DeviceNotFoundError, QString());
    case PortNode::NotSerial:
        return portObjectReason(QSerialPort::UnsupportedOperationError, QString());
    case PortNode::System:
        return errorText(node.error, ErrorSubject::Device);
    }
    return QString();
}

} // namespace orv
