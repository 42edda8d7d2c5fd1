// Fuzzes the Telnet and RFC 2217 codec of a port on the network with what a
// server might send: any bytes, cut into pieces anywhere.
//
// Input: one byte of choices, then the stream. Bit 0 of the choices: the
// client has sent its requests first (as it always does) or not; bits 1 to
// 7: where the stream is cut, a piece every (choices >> 1) + 1 bytes.
//
// Promises checked: the stream decodes to the same data, answers and
// COM-PORT-OPTION messages whole and in pieces; the answers are negotiation
// commands only (IAC, a verb, an option), never more of them than the
// server's own requests, so that two sides cannot talk each other into a
// loop; no message is longer than a subnegotiation is kept; and the
// stream's bytes, taken as the client's data, come out of a receiving codec
// as they went in, in binary and outside it.

#include "check.h"
#include "serial/telnetcodec.h"

#include <QByteArray>

#include <cstdint>

namespace {

using orv::TelnetCodec;

// Negotiation requests (IAC WILL/WONT/DO/DONT x) in `stream` outside
// subnegotiations, counted loosely: at least as many as the codec reads.
int requestsIn(const QByteArray &stream)
{
    int count = 0;
    for (qsizetype i = 0; i + 1 < stream.size(); ++i) {
        if (quint8(stream[i]) == orv::telnet::Iac && quint8(stream[i + 1]) >= orv::telnet::Will)
            ++count;
    }
    return count;
}

bool onlyNegotiation(const QByteArray &reply)
{
    if (reply.size() % 3 != 0)
        return false;
    for (qsizetype i = 0; i < reply.size(); i += 3) {
        if (quint8(reply[i]) != orv::telnet::Iac || quint8(reply[i + 1]) < orv::telnet::Will)
            return false;
    }
    return true;
}

QByteArray roundTrip(const QByteArray &data, bool binary)
{
    TelnetCodec sender, receiver;
    TelnetCodec::Decoded ignored;
    if (binary) {
        const QByteArray doBinary("\xff\xfd\x00", 3), willBinary("\xff\xfb\x00", 3);
        sender.decode(doBinary.constData(), doBinary.size(), ignored);
        receiver.decode(willBinary.constData(), willBinary.size(), ignored);
    }
    const QByteArray wire = sender.encodeData(data.constData(), data.size());
    TelnetCodec::Decoded out;
    receiver.decode(wire.constData(), wire.size(), out);
    return out.data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t choices = bytes[0];
    const QByteArray stream(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));
    const QString input = QString::fromLatin1(stream.toHex(' '));

    TelnetCodec whole, pieces;
    if (choices & 1) {
        whole.start();
        pieces.start();
    }
    TelnetCodec::Decoded all, cut;
    whole.decode(stream.constData(), stream.size(), all);
    const qsizetype step = (choices >> 1) + 1;
    for (qsizetype at = 0; at < stream.size(); at += step)
        pieces.decode(stream.constData() + at, std::min(step, stream.size() - at), cut);
    FUZZ_CHECK(all == cut, input);
    FUZZ_CHECK(onlyNegotiation(all.reply), input);
    FUZZ_CHECK(all.reply.size() / 3 <= requestsIn(stream), input);
    FUZZ_CHECK(all.data.size() <= stream.size(), input);
    for (const orv::ComPortMessage &message : all.comPort)
        FUZZ_CHECK(message.value.size() < 512, input);

    FUZZ_CHECK(roundTrip(stream, true) == stream, input);
    FUZZ_CHECK(roundTrip(stream, false) == stream, input);
    return 0;
}
