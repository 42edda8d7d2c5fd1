// Fuzzes the line reader of a fill's source file on any bytes, delivered in
// reads of any size and, when asked, ending in a read failure.
//
// Input: byte 0 is the largest read the device gives (1 to 256, 0 for as much
// as is asked); byte 1, when not 0, makes the device fail after that many
// reads; the rest is the file.
//
// Promises checked: the lines read, each with a CR after it, give the file up
// to its first Ctrl-Z with every CR LF and every other LF as a CR, and a CR
// added at the end when the file does not end with one; the reader stops at
// its end and stays there;
// a read failure is reported as ESourceRead, and what was read before it,
// the partial line included, is a true start of the file.

#include "check.h"
#include "transfer/sourcefile.h"

#include <QIODevice>

#include <cstring>
#include <memory>

namespace {

// The file's bytes, handed out in pieces of at most `chunk` bytes.
class ChunkedFile : public QIODevice {
public:
    ChunkedFile(QByteArray data, qint64 chunk, int failAfter)
        : m_data(std::move(data)), m_chunk(chunk), m_failAfter(failAfter)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_failAfter > 0 && m_reads++ >= m_failAfter) {
            setErrorString(QStringLiteral("read failed"));
            return -1;
        }
        qint64 n = std::min(maxSize, qint64(m_data.size()) - m_pos);
        if (m_chunk > 0)
            n = std::min(n, m_chunk);
        std::memcpy(data, m_data.constData() + m_pos, std::size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
    qint64 m_chunk;
    int m_failAfter;
    int m_reads = 0;
};

// What the lines should give back: the file to its first Ctrl-Z, each CR LF
// and each other LF as a CR, and a CR after the last line.
QByteArray expectedText(const QByteArray &file)
{
    QByteArray text = file.left(file.indexOf('\x1a') < 0 ? file.size() : file.indexOf('\x1a'));
    text.replace("\r\n", "\r");
    text.replace('\n', '\r');
    if (!text.isEmpty() && !text.endsWith('\r'))
        text += '\r';
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qint64 chunk = data[0];
    const int failAfter = data[1];
    const QByteArray file(reinterpret_cast<const char *>(data) + 2, qsizetype(size) - 2);
    const QString input = QString::number(chunk) + QLatin1Char(' ') + QString::number(failAfter) + QLatin1Char(' ')
                          + QString::fromLatin1(file.toHex(' '));
    const QByteArray expected = expectedText(file);

    orv::SourceFile source;
    source.open(std::make_unique<ChunkedFile>(file, chunk, failAfter));
    QByteArray got;
    try {
        // Each line takes at least one byte of the file, so there are no more
        // lines than bytes.
        for (qsizetype lines = 0; !source.atEnd(); ++lines) {
            FUZZ_CHECK(lines < file.size(), input);
            got += source.readLine();
            got += '\r';
        }
        FUZZ_CHECK(got == expected, input);
        FUZZ_CHECK(source.atEnd() && source.readLine().isEmpty(), input);
    } catch (const orv::ESourceRead &e) {
        FUZZ_CHECK(failAfter > 0, input);
        got += e.partial();
        FUZZ_CHECK(expected.startsWith(got) || expected.startsWith(got + '\r'), input);
    }
    return 0;
}
