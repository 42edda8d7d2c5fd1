// Which node a COM number stands for: the variable, the program's INI file,
// the default; COM numbers given to adapters seen for the first time; the port
// list that stands in for the system's; and the watch that notices an adapter
// plugged in. Nothing here opens a device node.

#include "testutil.h"
#include "core/exception.h"
#include "storage/inifile.h"
#include "settings/programconfig.h"
#include "ports/comnodes.h"
#include "ports/portlist.h"
#include "serial/portnode.h"
#include "ports/portcheck.h"
#include "ports/portwatch.h"
#include "serial/comport.h"
#include "pty/pty.h"

#include <QDir>

#include <cstdio>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using orv::FoundPort;
using orv::NodeSource;

namespace {

FoundPort adapter(const QString &node, const QString &byId)
{
    FoundPort port;
    port.node = node;
    port.byId = byId;
    port.adapter = true;
    return port;
}

FoundPort uart(const QString &node)
{
    FoundPort port;
    port.node = node;
    return port;
}

const QString ByIdA = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
const QString ByIdB = QStringLiteral("/dev/serial/by-id/usb-Prolific_PL2303-if00-port0");

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPortNode : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void resolutionOrder_data();
    void resolutionOrder();
    void adapterGetsTheLowestFreeNumber_data();
    void adapterGetsTheLowestFreeNumber();
    void adapterKeepsItsNumber();
    void assignmentKeepsTheRestOfTheFile();
    void fileThatCannotBeReadIsNotWrittenOver();
    void listStandsInForTheSystemsPorts();
    void portDescribesItself_data();
    void portDescribesItself();
    void pluggedAdapterGetsANumberAndIsReported();
    void anAddressIsNoNode();
    void aLinkToANodeStillToCome();

private:
    // The four variables unset: every COM number is the file's or the default.
    static void unsetPorts();
    QString iniPath() const { return orv::programIniPath(); }
    void writeIni(const QByteArray &text) { QVERIFY(QDir().mkpath(QFileInfo(iniPath()).path())); orvtest::writeFile(iniPath(), text); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPortNode::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("config"))));
    orvtest::unmapPorts();
    qputenv("ORVELIN_ADAPTERS", "");
}

void TestPortNode::cleanup()
{
    orvtest::unmapPorts();
    qputenv("ORVELIN_ADAPTERS", "");
    m_dir.reset();
}

void TestPortNode::unsetPorts()
{
    for (int n = 1; n <= 4; ++n)
        qunsetenv(("ORVELIN_COM" + QByteArray::number(n)).constData());
}

void TestPortNode::resolutionOrder_data()
{
    QTest::addColumn<QString>("variable");  // "-": unset
    QTest::addColumn<QByteArray>("file");   // "-": no file
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("source");

    const int env = int(NodeSource::Environment), file = int(NodeSource::SettingsFile),
              byDefault = int(NodeSource::Default);
    const QByteArray com2 = "[ports]\nCOM2=" + ByIdA.toUtf8() + "\n";
    QTest::newRow("nothing: the default") << "-" << QByteArray("-") << "/dev/ttyS1" << byDefault;
    QTest::newRow("the file") << "-" << com2 << ByIdA << file;
    QTest::newRow("the variable over the file") << "/dev/ttyUSB3" << com2 << "/dev/ttyUSB3" << env;
    QTest::newRow("an empty variable: the file") << "" << com2 << ByIdA << file;
    QTest::newRow("an empty key: the default") << "-" << QByteArray("[ports]\nCOM2=\n") << "/dev/ttyS1" << byDefault;
    QTest::newRow("another section, another key")
        << "-" << QByteArray("[journal]\nCOM2=/dev/ttyUSB0\n[ports]\ncom2=/dev/ttyUSB1\n") << "/dev/ttyS1" << byDefault;
    // A relative node is taken from the file's folder, wherever the program
    // was started; an address is no path.
    QTest::newRow("a relative node") << "-" << QByteArray("[ports]\nCOM2=zir\n") << "@/zir" << file;
    QTest::newRow("a relative node upwards") << "-" << QByteArray("[ports]\nCOM2=../pty/zir\n") << "@/../pty/zir" << file;
    QTest::newRow("an address") << "-" << QByteArray("[ports]\nCOM2=rfc2217://127.0.0.1:4000\n")
                                << "rfc2217://127.0.0.1:4000" << file;
    // A file that cannot be read maps no number to its default node, which
    // may be another device; the variable still counts.
    QTest::newRow("a file that is a folder") << "-" << QByteArray("folder") << "" << file;
    QTest::newRow("a file too large to be one") << "-" << QByteArray("large") << "" << file;
    QTest::newRow("a file that is a folder, the variable") << "/dev/ttyUSB3" << QByteArray("folder") << "/dev/ttyUSB3"
                                                           << env;
}

void TestPortNode::resolutionOrder()
{
    QFETCH(QString, variable);
    QFETCH(QByteArray, file);
    unsetPorts();
    if (variable != QLatin1String("-"))
        qputenv("ORVELIN_COM2", QFile::encodeName(variable));
    const bool unreadable = file == "folder" || file == "large";
    if (file == "folder")
        QVERIFY(QDir().mkpath(iniPath()));
    else if (file == "large")
        writeIni("[ports]\nCOM2=/dev/ttyUSB0\n" + QByteArray(10 << 20, '#'));
    else if (file != "-")
        writeIni(file);

    const orv::ComNode resolved = orv::resolveComNode(2);
    QFETCH(QString, node);
    if (node.startsWith('@'))
        node = QDir::cleanPath(node.replace("@", QFileInfo(iniPath()).path()));
    QCOMPARE(resolved.node, node);
    QTEST(int(resolved.source), "source");
    QCOMPARE(orv::comPortNode(2), resolved.node);
    QCOMPARE(orv::comPortNode(5), QString());
    QCOMPARE(!resolved.unreadable.isEmpty(), unreadable && variable == "-");
    // Opened, the port says why, and no node is tried.
    orv::ComPort port;
    port.setTarget(orv::comPortTarget(2));
    if (unreadable && variable == "-") {
        try {
            port.setOpen(true);
            QFAIL("opened");
        } catch (const orv::EOpenComm &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Port COM2 nelze otevřít: nelze přečíst soubor %1, který "
                                                           "určuje jeho uzel: ")
                                                .arg(iniPath())),
                     qPrintable(e.message()));
        }
    }
}

void TestPortNode::adapterGetsTheLowestFreeNumber_data()
{
    QTest::addColumn<QList<FoundPort>>("found");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("variables"); // COM1..COM4, "-" unset
    QTest::addColumn<QList<int>>("given");

    const QStringList none{"-", "-", "-", "-"};
    const FoundPort a = adapter("/dev/ttyUSB0", ByIdA);
    QTest::newRow("no UART: COM1") << QList<FoundPort>{a} << QByteArray() << none << QList<int>{1};
    QTest::newRow("a UART behind COM1's node: COM2")
        << QList<FoundPort>{uart("/dev/ttyS0"), a} << QByteArray() << none << QList<int>{2};
    QTest::newRow("a variable takes COM1") << QList<FoundPort>{a} << QByteArray() << QStringList{"/dev/pts/9", "-", "-", "-"}
                                           << QList<int>{2};
    QTest::newRow("an empty key keeps COM1 out") << QList<FoundPort>{a} << QByteArray("[ports]\nCOM1=\n") << none
                                                 << QList<int>{2};
    QTest::newRow("keys take COM1 and COM2")
        << QList<FoundPort>{a} << QByteArray("[ports]\nCOM1=/dev/ttyS7\nCOM2=/dev/ttyS8\n") << none << QList<int>{3};
    QTest::newRow("two adapters, two numbers")
        << QList<FoundPort>{uart("/dev/ttyS0"), a, adapter("/dev/ttyUSB1", ByIdB)} << QByteArray() << none
        << QList<int>{2, 3};
    QTest::newRow("no number left") << QList<FoundPort>{a} << QByteArray()
                                    << QStringList{"/dev/pts/1", "/dev/pts/2", "/dev/pts/3", "/dev/pts/4"} << QList<int>{};
    QTest::newRow("a variable names the adapter's node already")
        << QList<FoundPort>{a} << QByteArray() << QStringList{"-", "-", "/dev/ttyUSB0", "-"} << QList<int>{};
    QTest::newRow("a key names it by its stable name, under a variable")
        << QList<FoundPort>{a} << QByteArray("[ports]\nCOM1=" + ByIdA.toUtf8() + "\n")
        << QStringList{"/dev/pts/1", "-", "-", "-"} << QList<int>{};
    QTest::newRow("no stable name") << QList<FoundPort>{adapter("/dev/ttyACM0", QString())} << QByteArray() << none
                                    << QList<int>{};
    QTest::newRow("no adapter") << QList<FoundPort>{uart("/dev/ttyS4")} << QByteArray() << none << QList<int>{};
}

void TestPortNode::adapterGetsTheLowestFreeNumber()
{
    QFETCH(QList<FoundPort>, found);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, variables);
    unsetPorts();
    for (int n = 1; n <= 4; ++n) {
        if (variables.at(n - 1) != QLatin1String("-"))
            qputenv(("ORVELIN_COM" + QByteArray::number(n)).constData(), QFile::encodeName(variables.at(n - 1)));
    }
    if (!file.isEmpty())
        writeIni(file);

    const QList<int> given = orv::assignAdapters(found);
    QTEST(given, "given");
    // Each number given stands for its adapter's stable name from now on.
    int next = 0;
    for (const FoundPort &port : found) {
        if (next < given.size() && port.adapter && !port.byId.isEmpty()) {
            const orv::ComNode resolved = orv::resolveComNode(given.at(next++));
            QCOMPARE(resolved.node, port.byId);
            QCOMPARE(resolved.source, NodeSource::SettingsFile);
        }
    }
    if (given.isEmpty())
        QCOMPARE(fileText(iniPath()), file);
}

// The same adapter, plugged into another socket (another node) or after a
// restart, keeps its number; a new one gets the next.
void TestPortNode::adapterKeepsItsNumber()
{
    unsetPorts();
    QCOMPARE(orv::assignAdapters({uart("/dev/ttyS0"), adapter("/dev/ttyUSB0", ByIdA)}), QList<int>{2});
    QCOMPARE(orv::assignAdapters({uart("/dev/ttyS0"), adapter("/dev/ttyUSB0", ByIdA)}), QList<int>{});
    QCOMPARE(orv::assignAdapters({uart("/dev/ttyS0"), adapter("/dev/ttyUSB0", ByIdB), adapter("/dev/ttyUSB1", ByIdA)}),
             QList<int>{3});
    QCOMPARE(orv::comPortNode(2), ByIdA);
    QCOMPARE(orv::comPortNode(3), ByIdB);
    // Unplugged, it keeps its number all the same.
    QCOMPARE(orv::assignAdapters({uart("/dev/ttyS0")}), QList<int>{});
    QCOMPARE(orv::comPortNode(2), ByIdA);
}

void TestPortNode::assignmentKeepsTheRestOfTheFile()
{
    unsetPorts();
    const QByteArray before = "# Orvelin on the service laptop\n"
                              "[journal]\n"
                              "last=2024-06-05\n"
                              "\n"
                              "[ports]\n"
                              "; COM1 is the dock's UART\n"
                              "COM1=/dev/ttyS4\n"
                              "\n"
                              "[other]\n"
                              "key = value\n";
    writeIni(before);
    QCOMPARE(orv::assignAdapters({adapter("/dev/ttyUSB0", ByIdA)}), QList<int>{2});
    QCOMPARE(fileText(iniPath()), QByteArray(before).replace("COM1=/dev/ttyS4\n", "COM1=/dev/ttyS4\nCOM2=" + ByIdA.toUtf8() + "\n"));
    // Nothing but the file is left in its folder.
    QCOMPARE(QDir(QFileInfo(iniPath()).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"orvelin.conf"});
}

// A file not read is never written over: its other keys would be lost.
void TestPortNode::fileThatCannotBeReadIsNotWrittenOver()
{
    unsetPorts();
    QVERIFY(QDir().mkpath(iniPath())); // a folder where the file should be
    QVERIFY_THROWS_EXCEPTION(orv::Exception, orv::assignAdapters({adapter("/dev/ttyUSB0", ByIdA)}));
    QVERIFY(QFileInfo(iniPath()).isDir());
    QVERIFY(!orv::comNumberLeft());
}

void TestPortNode::listStandsInForTheSystemsPorts()
{
    const QString list = m_dir->filePath(QStringLiteral("adapters.ini"));
    qputenv("ORVELIN_ADAPTERS", QFile::encodeName(list));
    QCOMPARE(orv::findSerialPorts().size(), 0); // no file: no port
    QCOMPARE(orv::adapterFolder(), m_dir->path());

    orvtest::writeFile(list, "[/dev/ttyUSB0]\n"
                             "by-id=" + ByIdA.toUtf8() + "\n"
                             "manufacturer=FTDI\n"
                             "product=FT232R USB UART\n"
                             "serial=A12345\n"
                             "vendor-id=0403\n"
                             "product-id=6001\n"
                             "[/dev/ttyS4]\n"
                             "[/dev/ttyACM0]\n"
                             "adapter=no\n");
    const QList<FoundPort> found = orv::findSerialPorts();
    QCOMPARE(found.size(), 3);
    QCOMPARE(found.at(0).node, QStringLiteral("/dev/ttyACM0"));
    QVERIFY(!found.at(0).adapter); // said so, whatever its name
    QCOMPARE(found.at(1).node, QStringLiteral("/dev/ttyS4"));
    QVERIFY(!found.at(1).adapter);
    const FoundPort &usb = found.at(2);
    QCOMPARE(usb.node, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(usb.byId, ByIdA);
    QCOMPARE(usb.manufacturer, QStringLiteral("FTDI"));
    QCOMPARE(usb.product, QStringLiteral("FT232R USB UART"));
    QCOMPARE(usb.serialNumber, QStringLiteral("A12345"));
    QCOMPARE(usb.vendorId, std::optional<quint16>(0x0403));
    QCOMPARE(usb.productId, std::optional<quint16>(0x6001));
    QVERIFY(usb.adapter);
    QCOMPARE(orv::portAt(found, QStringLiteral("/dev/ttyUSB0")), &found.at(2));
    QCOMPARE(orv::portAt(found, QStringLiteral("/dev/ttyUSB1")), nullptr);
    QCOMPARE(orv::adapterNames().size(), 3);

    qputenv("ORVELIN_ADAPTERS", "");
    QCOMPARE(orv::findSerialPorts().size(), 0);
    QCOMPARE(orv::adapterFolder(), QString());
}

void TestPortNode::portDescribesItself_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("ids");
    QTest::addColumn<QString>("text");
    QTest::newRow("everything") << "FTDI" << "FT232R USB UART" << "A12345" << true
                                << "FTDI FT232R USB UART, sériové číslo A12345, USB 0403:6001";
    QTest::newRow("the maker once") << "QEMU" << "QEMU USB SERIAL" << "ZIR12345" << true
                                    << "QEMU USB SERIAL, sériové číslo ZIR12345, USB 0403:6001";
    QTest::newRow("the maker alone") << "Prolific" << "" << "" << false << "Prolific";
    QTest::newRow("nothing") << "" << "" << "" << false << "";
}

void TestPortNode::portDescribesItself()
{
    QFETCH(QString, manufacturer);
    QFETCH(QString, product);
    QFETCH(QString, serial);
    QFETCH(bool, ids);
    FoundPort port = adapter("/dev/ttyUSB0", ByIdA);
    port.manufacturer = manufacturer;
    port.product = product;
    port.serialNumber = serial;
    if (ids) {
        port.vendorId = 0x0403;
        port.productId = 0x6001;
    }
    QTEST(orv::portDescription(port), "text");
}

// An adapter plugged in while the watch runs: its stable name appears, the
// list names it, it gets the free COM number and that number is reported.
void TestPortNode::pluggedAdapterGetsANumberAndIsReported()
{
    unsetPorts();
    for (int n = 1; n <= 3; ++n)
        orvtest::mapPort(n, orvtest::missingNode(n));
    // COM4 is left to its default node, which has no port behind it here; the
    // watch only looks at it.
    const QString list = m_dir->filePath(QStringLiteral("adapters/list.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(list).path()));
    qputenv("ORVELIN_ADAPTERS", QFile::encodeName(list));
    orv::sim::Pty device;
    const QString byId = m_dir->filePath(QStringLiteral("by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"));
    QVERIFY(QDir().mkpath(QFileInfo(byId).path()));

    orv::PortWatch watch;
    QSignalSpy changed(&watch, &orv::PortWatch::nodesChanged);
    watch.start();
    QCOMPARE(watch.found().size(), 0);
    QCOMPARE(orv::comPortNode(4), QStringLiteral("/dev/ttyS3"));

    // The driver's node and udev's link, then the adapter in the list.
    orvtest::relink(byId, device.slavePath());
    orvtest::writeFile(list, "[" + device.slavePath().toUtf8() + "]\nby-id=" + byId.toUtf8() + "\nadapter=yes\n");
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 3000);
    QCOMPARE(changed.at(0).at(0).value<QList<int>>(), QList<int>{4});
    QCOMPARE(watch.found().size(), 1);
    QCOMPARE(orv::resolveComNode(4).node, byId);
    QVERIFY(fileText(iniPath()).contains("COM4=" + byId.toUtf8()));
    QCOMPARE(watch.assignError(), QString());

    // Pulled out: its link goes, the number stays and is reported.
    QFile::remove(byId);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 3000);
    QCOMPARE(changed.at(1).at(0).value<QList<int>>(), QList<int>{4});
    QCOMPARE(orv::comPortNode(4), byId);
}

// A COM number on a port on the network: its address is what it stands for,
// told as such and not refused as a missing node; the watch reports it when
// the file gives it another.
void TestPortNode::anAddressIsNoNode()
{
    unsetPorts();
    for (const int n : {1, 3, 4})
        orvtest::mapPort(n, orvtest::missingNode(n));
    writeIni("[ports]\nCOM2=rfc2217://127.0.0.1:2217\n");
    const orv::PortReport report = orv::reportPort(2, {});
    QVERIFY(report.network);
    QCOMPARE(report.node, QStringLiteral("rfc2217://127.0.0.1:2217"));
    QCOMPARE(orv::describePort(report),
             QStringLiteral("rfc2217://127.0.0.1:2217\nPort v síti přes RFC 2217 (nastavení linky jde s daty)"));
    QCOMPARE(orv::ComPort::refusal(report.configured.node), QString());

    orv::PortWatch watch;
    QSignalSpy changed(&watch, &orv::PortWatch::nodesChanged);
    watch.start();
    // Replaced whole, as the program and most editors write it.
    const auto replaceIni = [&](const QByteArray &text) {
        orvtest::writeFile(iniPath() + QStringLiteral(".new"), text);
        QCOMPARE(::rename(QFile::encodeName(iniPath() + QStringLiteral(".new")).constData(),
                          QFile::encodeName(iniPath()).constData()), 0);
    };
    replaceIni("[ports]\nCOM2=socket://[::1]:2218\n");
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 3000);
    QCOMPARE(changed.at(0).at(0).value<QList<int>>(), QList<int>{2});
    QCOMPARE(orv::describePort(orv::reportPort(2, {})),
             QStringLiteral("socket://[::1]:2218\nPort v síti, jen data (nastavení linky má server)"));
    replaceIni("[ports]\nCOM2=socket://zir pi:2218\n");
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 3000);
    QCOMPARE(orv::ComPort::refusal(orv::comPortNode(2)), QStringLiteral("„zir pi“ není jméno počítače"));
}

// A link made before its device is there (a user's name for an adapter not
// yet plugged in): the node it names is watched for, and its coming is told.
void TestPortNode::aLinkToANodeStillToCome()
{
    unsetPorts();
    for (const int n : {2, 3, 4})
        orvtest::mapPort(n, orvtest::missingNode(n));
    const QString folder = m_dir->filePath(QStringLiteral("dev"));
    QVERIFY(QDir().mkpath(folder));
    const QString link = m_dir->filePath(QStringLiteral("zir")), node = folder + QStringLiteral("/ttyZIR0");
    orvtest::relink(link, node);
    orvtest::mapPort(1, link);

    orv::PortWatch watch;
    QSignalSpy changed(&watch, &orv::PortWatch::nodesChanged);
    watch.start();
    orv::sim::Pty device;
    orvtest::relink(node, device.slavePath());
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 3000);
    QCOMPARE(changed.at(0).at(0).value<QList<int>>(), QList<int>{1});
}

QTEST_GUILESS_MAIN(TestPortNode)
#include "tst_ports.moc"
