// Every error of the port object, of a node and of a line setting put into
// the words the user reads.

#include "serial/porterrors.h"

#include "core/systemerror.h"
#include "serial/portnode.h"

#include <cerrno>

#include <netdb.h>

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

// ---- a port on the network ------------------------------------------------------

QString lineSettingsText(const LineSettings &settings)
{
    return QStringLiteral("%1 Bd, %2, %3, %4")
        .arg(settings.baud)
        .arg(dataBitsName(settings.dataBits), parityName(settings.parity), stopBitsName(settings.stopBits));
}

QString lookupFailureText(const QString &host, int lookupError, int systemError)
{
    switch (lookupError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return QStringLiteral("počítač „%1“ nelze najít (jméno se nepřeložilo na adresu)").arg(host);
    case EAI_AGAIN:
        return QStringLiteral("jméno „%1“ se nepodařilo přeložit (jmenná služba neodpovídá)").arg(host);
    case EAI_SYSTEM:
        return errorText(systemError, ErrorSubject::Device);
    case EAI_MEMORY:
        return errorText(ENOMEM, ErrorSubject::Device);
    default:
        break;
    }
    return withoutFullStop(QString::fromLocal8Bit(::gai_strerror(lookupError)));
}

QString lookupTimeoutText(const QString &host, int seconds)
{
    return QStringLiteral("jméno „%1“ se nepřeložilo na adresu do %2 s").arg(host).arg(seconds);
}

QString connectTimeoutText(const QString &where, int seconds)
{
    return QStringLiteral("%1 neodpověděl do %2 s").arg(where).arg(seconds);
}

QString serverClosedText()
{
    return QStringLiteral("server ukončil spojení");
}

QString unconfirmedText(const QString &setting, int seconds)
{
    return QStringLiteral("server nepotvrdil nastavení „%1“ do %2 s").arg(setting).arg(seconds);
}

QString serverRefusedText(const QString &setting, const QString &answered)
{
    return QStringLiteral("server odmítl nastavení „%1“ (odpověděl „%2“)").arg(setting, answered);
}

QString noComPortOptionText()
{
    return QStringLiteral("server nepodporuje nastavení linky po síti (RFC 2217); pro spojení bez něj je adresa "
                          "socket://");
}

QString noNegotiationText(int seconds)
{
    return QStringLiteral("server neodpověděl do %1 s na vyjednání RFC 2217 (jiný program ho drží, nebo na portu "
                          "RFC 2217 není)")
        .arg(seconds);
}

QString rawSettingsText(const LineSettings &settings)
{
    return QStringLiteral("spojení socket:// nastavení linky nepřenáší; server musí mít nastaveno %1")
        .arg(lineSettingsText(settings));
}

} // namespace orv
