#include "serial/netaddress.h"

#include <QStringList>

#include <arpa/inet.h>

namespace orv {

namespace {

const QString Separator = QStringLiteral("://");

// The scheme of a URL: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(QStringView text)
{
    if (text.isEmpty() || !(text.front().isLetter() && text.front().unicode() < 128))
        return false;
    for (const QChar c : text) {
        if (c.unicode() >= 128 || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return false;
    }
    return true;
}

bool parses(int family, const QString &text)
{
    unsigned char buffer[16];
    return ::inet_pton(family, text.toLatin1().constData(), buffer) == 1;
}

// A host name as DNS takes it: labels of letters, digits, "-" (and "_", which
// some local names have), none empty, none starting or ending with "-".
bool isHostName(const QString &name)
{
    if (name.size() > 253)
        return false;
    const QString plain = name.endsWith(u'.') ? name.chopped(1) : name;
    if (plain.isEmpty())
        return false;
    for (const QString &label : plain.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (c.unicode() >= 128 || !(c.isLetterOrNumber() || c == u'-' || c == u'_'))
                return false;
        }
    }
    return true;
}

bool onlyDigitsAndDots(const QString &text)
{
    for (const QChar c : text) {
        if (!(c == u'.' || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

} // namespace

bool isNetworkAddress(const QString &node)
{
    const qsizetype at = node.indexOf(Separator);
    return at > 0 && isScheme(QStringView(node).left(at));
}

std::optional<NetAddress> parseNetAddress(const QString &text, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::optional<NetAddress>();
    };
    if (!isNetworkAddress(text))
        return fail(QStringLiteral("„%1“ není adresa portu v síti").arg(text));
    const qsizetype at = text.indexOf(Separator);
    const QString scheme = text.left(at).toLower();
    NetAddress address;
    if (scheme == QLatin1String("rfc2217"))
        address.kind = NetAddress::Kind::Rfc2217;
    else if (scheme == QLatin1String("socket"))
        address.kind = NetAddress::Kind::Raw;
    else
        return fail(QStringLiteral("neznámý druh adresy „%1“; port v síti se zadává jako rfc2217://POČÍTAČ:PORT "
                                   "nebo socket://POČÍTAČ:PORT")
                        .arg(text.left(at + Separator.size())));

    const QString rest = text.mid(at + Separator.size());
    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("v adrese chybí „]“ za adresou IPv6"));
        address.host = rest.mid(1, close - 1);
        // A zone (fe80::1%eth0) is the system's to read.
        if (!parses(AF_INET6, address.host.section(u'%', 0, 0)))
            return fail(QStringLiteral("„%1“ není adresa IPv6").arg(address.host));
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(u':'))
            return fail(QStringLiteral("v adrese chybí číslo portu za dvojtečkou"));
        portText = after.mid(1);
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0)
            return fail(rest.isEmpty() ? QStringLiteral("v adrese chybí počítač")
                                       : QStringLiteral("v adrese chybí číslo portu za dvojtečkou"));
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (address.host.contains(u':'))
            return fail(QStringLiteral("adresa IPv6 se píše v hranatých závorkách, například rfc2217://[::1]:2217"));
        if (address.host.isEmpty())
            return fail(QStringLiteral("v adrese chybí počítač"));
        if (onlyDigitsAndDots(address.host)) {
            if (!parses(AF_INET, address.host))
                return fail(QStringLiteral("„%1“ není adresa IPv4").arg(address.host));
        } else if (!isHostName(address.host)) {
            return fail(QStringLiteral("„%1“ není jméno počítače").arg(address.host));
        }
    }
    bool number = !portText.isEmpty() && portText.size() <= 5;
    for (const QChar c : portText)
        number = number && c >= u'0' && c <= u'9';
    const uint port = number ? portText.toUInt() : 0;
    if (portText.isEmpty())
        return fail(QStringLiteral("v adrese chybí číslo portu za dvojtečkou"));
    if (port < 1 || port > 65535)
        return fail(QStringLiteral("„%1“ není číslo portu (1 až 65535)").arg(portText));
    address.port = quint16(port);
    return address;
}

QString hostAndPort(const NetAddress &address)
{
    const QString host = address.host.contains(u':') ? QLatin1Char('[') + address.host + QLatin1Char(']') : address.host;
    return host + QLatin1Char(':') + QString::number(address.port);
}

} // namespace orv
