#include "ports/portlist.h"

#include "core/exception.h"
#include "storage/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>

namespace orv {

namespace {

const QString ByIdFolder = QStringLiteral("/dev/serial/by-id");
constexpr char ListVariable[] = "ORVELIN_ADAPTERS";

bool listReplacesDiscovery() { return qEnvironmentVariableIsSet(ListVariable); }
QString listFile() { return qEnvironmentVariable(ListVariable); }

QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// USB serial and USB modem (CDC ACM) nodes, as the kernel names them.
bool adapterNodeName(const QString &node)
{
    static const QRegularExpression name(QStringLiteral("^tty(USB|ACM)[0-9]+$"));
    return name.match(QFileInfo(node).fileName()).hasMatch();
}

std::optional<quint16> hexId(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return std::nullopt;
    return quint16(value);
}

// The links of /dev/serial/by-id by the node each names.
QMap<QString, QString> stableNames()
{
    QMap<QString, QString> names;
    const QDir folder(ByIdFolder);
    for (const QString &entry : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString link = folder.filePath(entry);
        const QString node = QFileInfo(link).canonicalFilePath();
        if (!node.isEmpty() && !names.contains(node))
            names.insert(node, link);
    }
    return names;
}

QList<FoundPort> discover()
{
    const QMap<QString, QString> byId = stableNames();
    QList<FoundPort> found;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        FoundPort port;
        port.node = resolved(info.systemLocation());
        port.byId = byId.value(port.node);
        port.manufacturer = info.manufacturer().trimmed();
        port.product = info.description().trimmed();
        port.serialNumber = info.serialNumber().trimmed();
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        port.adapter = port.vendorId.has_value() || adapterNodeName(port.node);
        found << port;
    }
    return found;
}

// The ports the file of ORVELIN_ADAPTERS lists. A file that cannot be read
// lists nothing: the list stands in for a discovery, which has no failures.
QList<FoundPort> listed()
{
    const QString path = listFile();
    if (path.isEmpty())
        return {};
    IniFile file;
    try {
        file = IniFile::read(path);
    } catch (const Exception &) {
        return {};
    }
    QList<FoundPort> found;
    for (const QString &node : file.sections()) {
        const auto value = [&](const char *key) { return file.value(node, QLatin1String(key)).value_or(QString()); };
        FoundPort port;
        port.node = resolved(node);
        port.byId = value("by-id");
        port.manufacturer = value("manufacturer");
        port.product = value("product");
        port.serialNumber = value("serial");
        port.vendorId = hexId(value("vendor-id"));
        port.productId = hexId(value("product-id"));
        port.adapter = iniBool(value("adapter")).value_or(port.vendorId.has_value() || adapterNodeName(node));
        found << port;
    }
    return found;
}

} // namespace

QList<FoundPort> findSerialPorts()
{
    QList<FoundPort> found = listReplacesDiscovery() ? listed() : discover();
    std::sort(found.begin(), found.end(), [](const FoundPort &a, const FoundPort &b) { return a.node < b.node; });
    return found;
}

QString adapterFolder()
{
    if (!listReplacesDiscovery())
        return ByIdFolder;
    const QString path = listFile();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

QStringList adapterNames()
{
    if (!listReplacesDiscovery())
        return QDir(ByIdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList names;
    for (const FoundPort &port : listed())
        names << port.node + QLatin1Char(' ') + port.byId;
    return names;
}

const FoundPort *portAt(const QList<FoundPort> &ports, const QString &node)
{
    if (node.isEmpty())
        return nullptr;
    const QString target = resolved(node);
    const auto it = std::find_if(ports.begin(), ports.end(), [&](const FoundPort &p) { return p.node == target; });
    return it == ports.end() ? nullptr : &*it;
}

QString portDescription(const FoundPort &port)
{
    QStringList parts;
    // The product name often begins with the maker's ("FTDI FT232R ..."
    // against "FTDI"): said once.
    QString name = port.product;
    if (!port.manufacturer.isEmpty() && !name.startsWith(port.manufacturer, Qt::CaseInsensitive))
        name = name.isEmpty() ? port.manufacturer : port.manufacturer + QLatin1Char(' ') + name;
    if (!name.isEmpty())
        parts << name;
    if (!port.serialNumber.isEmpty())
        parts << QStringLiteral("sériové číslo ") + port.serialNumber;
    if (port.vendorId && port.productId)
        parts << QStringLiteral("USB %1:%2")
                     .arg(*port.vendorId, 4, 16, QLatin1Char('0'))
                     .arg(*port.productId, 4, 16, QLatin1Char('0'));
    return parts.join(QStringLiteral(", "));
}

} // namespace orv
