// What a port on the network is, without a connection: the address that
// names it, and the Telnet and RFC 2217 codec, fed the bytes that ser2net
// and pyserial's server were seen to send.

#include "serial/netaddress.h"
#include "serial/telnetcodec.h"

#include <QTest>

using orv::ComPortCommand;
using orv::ComPortMessage;
using orv::NetAddress;
using orv::TelnetCodec;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Decodes `input` whole, and byte by byte on a second codec in the same
// state: both must give the same, wherever a piece ends.
TelnetCodec::Decoded decodeBothWays(TelnetCodec &codec, const QByteArray &input)
{
    TelnetCodec piecewise = codec;
    TelnetCodec::Decoded whole, pieces;
    codec.decode(input.constData(), input.size(), whole);
    for (const char byte : input)
        piecewise.decode(&byte, 1, pieces);
    if (!(whole == pieces))
        qWarning("decoded differently byte by byte: %s", input.toHex(' ').constData());
    return whole == pieces ? whole : TelnetCodec::Decoded{"(pieces differ)", {}, {}};
}

} // namespace

Q_DECLARE_METATYPE(QList<ComPortMessage>)

class TestNetCodec : public QObject {
    Q_OBJECT
private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");      // -1: refused
        QTest::addColumn<QString>("host");  // or the start of the reason
        QTest::addColumn<int>("port");
        QTest::newRow("RFC 2217, IPv4") << "rfc2217://127.0.0.1:2217" << 0 << "127.0.0.1" << 2217;
        QTest::newRow("raw, a name") << "socket://zir-pi.local:3001" << 1 << "zir-pi.local" << 3001;
        QTest::newRow("IPv6 in brackets") << "rfc2217://[::1]:65535" << 0 << "::1" << 65535;
        QTest::newRow("the scheme in capitals") << "RFC2217://pi:1" << 0 << "pi" << 1;
        QTest::newRow("no port") << "rfc2217://127.0.0.1" << -1 << "v adrese chybí číslo portu" << 0;
        QTest::newRow("an empty port") << "socket://pi:" << -1 << "v adrese chybí číslo portu" << 0;
        QTest::newRow("port 0") << "socket://pi:0" << -1 << "„0“ není číslo portu" << 0;
        QTest::newRow("port 65536") << "socket://pi:65536" << -1 << "„65536“ není číslo portu" << 0;
        QTest::newRow("a port with more after it") << "rfc2217://pi:2217?ign_set_control" << -1
                                                   << "„2217?ign_set_control“ není číslo portu" << 0;
        QTest::newRow("no host") << "rfc2217://:2217" << -1 << "v adrese chybí počítač" << 0;
        QTest::newRow("nothing") << "rfc2217://" << -1 << "v adrese chybí počítač" << 0;
        QTest::newRow("IPv6 without brackets") << "rfc2217://::1:2217" << -1 << "adresa IPv6 se píše v hranatých" << 0;
        QTest::newRow("brackets not closed") << "rfc2217://[::1:2217" << -1 << "v adrese chybí „]“" << 0;
        QTest::newRow("no IPv6 in brackets") << "rfc2217://[pi]:2217" << -1 << "„pi“ není adresa IPv6" << 0;
        QTest::newRow("IPv4 out of range") << "socket://10.0.0.256:1" << -1 << "„10.0.0.256“ není adresa IPv4" << 0;
        QTest::newRow("a name with a blank") << "socket://zir pi:1" << -1 << "„zir pi“ není jméno počítače" << 0;
        QTest::newRow("another kind") << "tcp://pi:1" << -1 << "neznámý druh adresy „tcp://“" << 0;
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QVERIFY(orv::isNetworkAddress(text));
        QString error;
        const std::optional<NetAddress> address = orv::parseNetAddress(text, &error);
        if (kind < 0) {
            QVERIFY(!address);
            QVERIFY2(error.startsWith(host), qPrintable(error));
            return;
        }
        QVERIFY2(address, qPrintable(error));
        QCOMPARE(int(address->kind), kind);
        QCOMPARE(address->host, host);
        QTEST(int(address->port), "port");
    }

    void nodesAreNoAddresses()
    {
        for (const char *node : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_A1-if00-port0", "COM1", "ttyS0", "./x://y",
                                 "://x:1"})
            QVERIFY2(!orv::isNetworkAddress(QString::fromLatin1(node)), node);
    }

    void decoding_data()
    {
        QTest::addColumn<bool>("started");       // the client's requests sent first
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<ComPortMessage>>("messages");
        using C = ComPortCommand;
        QTest::newRow("data with IAC doubled") << true << hex("0102ffff0d0a") << hex("0102ff0d0a") << QByteArray()
                                               << QList<ComPortMessage>{};
        // ser2net 4.3's first words to a client: WILL SGA, DO SGA, WILL ECHO,
        // DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION. Crossing the
        // client's own requests they are answers; ECHO alone is refused.
        QTest::newRow("ser2net's greeting") << true << hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c") << QByteArray()
                                            << hex("fffe01") << QList<ComPortMessage>{};
        // pyserial's server offers COM-PORT-OPTION on its own side too,
        // which RFC 2217 gives to the client alone: refused.
        QTest::newRow("pyserial's greeting") << true << hex("fffb01fffb03fffd00fffb2c") << QByteArray()
                                             << hex("fffe01fffe2c") << QList<ComPortMessage>{};
        QTest::newRow("requests to a client that asked nothing yet")
            << false << hex("fffd00fffb00fffd18fffb05") << QByteArray() << hex("fffb00fffd00fffc18fffe05")
            << QList<ComPortMessage>{};
        QTest::newRow("a state it is in is not acknowledged") << true << hex("fffb00fffb00fffd00fffd00") << QByteArray()
                                                              << QByteArray() << QList<ComPortMessage>{};
        QTest::newRow("an option it had agreed to, withdrawn")
            << true << hex("fffb03fffc03") << QByteArray() << hex("fffe03") << QList<ComPortMessage>{};
        // Answers to SET-BAUDRATE (1200), SET-PARITY (even) and the signature,
        // with data between them; a baud rate with 0xFF in it comes doubled.
        QTest::newRow("COM-PORT-OPTION answers among data")
            << true << hex("41fffa2c65000004b0fff042fffa2c6703fff0fffa2c64736572326e6574fff0fffa2c650000ffffc0fff0")
            << QByteArray("AB") << QByteArray()
            << QList<ComPortMessage>{{C::SetBaudRate, hex("000004b0")}, {C::SetParity, hex("03")},
                                     {C::Signature, QByteArray("ser2net")}, {C::SetBaudRate, hex("0000ffc0")}};
        QTest::newRow("notifications") << true << hex("fffa2c6b00fff0fffa2c6a60fff0") << QByteArray() << QByteArray()
                                       << QList<ComPortMessage>{{C::NotifyModemState, hex("00")},
                                                                {C::NotifyLineState, hex("60")}};
        QTest::newRow("a client's command coming back, another option's subnegotiation")
            << true << hex("fffa2c01000004b0fff0fffa1801fff05a") << QByteArray("Z") << QByteArray()
            << QList<ComPortMessage>{};
        QTest::newRow("IAC and no SE ends a subnegotiation") << true << hex("fffa2c6703fffb035a") << QByteArray("Z")
                                                             << QByteArray()
                                                             << QList<ComPortMessage>{{C::SetParity, hex("03")}};
        QTest::newRow("NOP, GA and AYT carry nothing") << true << hex("41fff1fff9fff642") << QByteArray("AB")
                                                       << QByteArray() << QList<ComPortMessage>{};
        QTest::newRow("a NUL after CR from a server not in binary")
            << true << hex("0d00410d0a0d00") << hex("0d410d0a0d") << QByteArray() << QList<ComPortMessage>{};
        QTest::newRow("the same in binary") << true << hex("fffb000d0041") << hex("0d0041") << QByteArray()
                                            << QList<ComPortMessage>{};
        QByteArray endless = hex("fffa2c64") + QByteArray(5000, 'x') + hex("fff0") + "Z";
        QTest::newRow("a subnegotiation without end is cut") << true << endless << QByteArray("Z") << QByteArray()
                                                             << QList<ComPortMessage>{};
    }
    void decoding()
    {
        QFETCH(bool, started);
        QFETCH(QByteArray, input);
        TelnetCodec codec;
        if (started)
            codec.start();
        const TelnetCodec::Decoded got = decodeBothWays(codec, input);
        QTEST(got.data, "data");
        QTEST(got.reply, "reply");
        QTEST(got.comPort, "messages");
    }

    // The client waits for its requests' answers: agreed, refused, or still
    // open; its data's form follows what was agreed.
    void negotiationAndTheDataItSends()
    {
        TelnetCodec codec;
        QCOMPARE(codec.start(), hex("fffb00fffb03fffb2cfffd00fffd03"));
        QCOMPARE(codec.start(), QByteArray()); // asked once
        QVERIFY(codec.negotiating());
        // Not in binary yet: CR goes as CR NUL, IAC doubled.
        QCOMPARE(codec.encodeData("\r\n\xff", 3), hex("0d000affff"));
        TelnetCodec::Decoded d;
        const QByteArray agreed = hex("fffd00fffb00fffd2c");
        codec.decode(agreed.constData(), agreed.size(), d);
        QVERIFY(codec.comPortAgreed());
        QVERIFY(!codec.negotiating());
        QCOMPARE(codec.encodeData("\r\n\xff", 3), hex("0d0affff"));

        TelnetCodec refusing;
        refusing.start();
        const QByteArray no = hex("fffe2cfffe00fffc00");
        refusing.decode(no.constData(), no.size(), d);
        QVERIFY(refusing.comPortRefused());
        QVERIFY(!refusing.comPortAgreed());
        QVERIFY(!refusing.negotiating());
        QVERIFY(!refusing.sendsBinary() && !refusing.receivesBinary());
        QCOMPARE(d.reply, QByteArray()); // refusals of its own requests are not answered
    }

    void commandValuesAreEscaped()
    {
        QCOMPARE(TelnetCodec::comPortCommand(ComPortCommand::SetBaudRate, hex("0001ff00")), hex("fffa2c010001ffff00fff0"));
        QCOMPARE(TelnetCodec::comPortCommand(ComPortCommand::PurgeData, hex("01")), hex("fffa2c0c01fff0"));
    }
};

QTEST_APPLESS_MAIN(TestNetCodec)
#include "tst_netcodec.moc"
