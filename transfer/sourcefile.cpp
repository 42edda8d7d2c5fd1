#include "transfer/sourcefile.h"

#include "core/systemerror.h"
#include "link/exchange.h"
#include "storage/plainfile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

namespace orv {

namespace {
constexpr char CtrlZ = 26;
constexpr qint64 ReadSize = 64 * 1024; // read from the file at a time
} // namespace

SourceFile::SourceFile() = default;
SourceFile::~SourceFile() = default;

void SourceFile::open(const QString &path)
{
    open(QFile::encodeName(path));
}

void SourceFile::open(const QByteArray &native)
{
    close();
    // Only a plain file: a FIFO would wait for a writer, a device such as
    // /dev/zero never ends; neither is opened.
    std::unique_ptr<QFile> file = openPlainFileForReading(native, Links::Follow);
    if (!file)
        throw ESourceOpen(errorText(errno, ErrorSubject::File));
    open(std::move(file));
}

void SourceFile::open(std::unique_ptr<QIODevice> device)
{
    close();
    m_device = std::move(device);
}

void SourceFile::close()
{
    m_device.reset();
    m_buffer.clear();
    m_pos = 0;
    m_eof = false;
    m_failed = false;
    m_error.clear();
    m_lineNumber = 0;
    m_inLine = false;
}

bool SourceFile::fill(const QByteArray &partial)
{
    if (m_failed)
        throw ESourceRead(m_error, partial);
    if (m_eof)
        return false;
    m_buffer.resize(ReadSize);
    const qint64 got = m_device->read(m_buffer.data(), ReadSize);
    if (got < 0) {
        m_buffer.clear();
        m_pos = 0;
        m_failed = true;
        m_error = m_device->errorString();
        throw ESourceRead(m_error, partial);
    }
    m_buffer.resize(got);
    m_pos = 0;
    if (got == 0)
        m_eof = true;
    return got > 0;
}

bool SourceFile::atEnd()
{
    if (!m_device)
        return true;
    if (m_pos == m_buffer.size() && !fill({}))
        return true;
    // There is a byte at m_pos here, since fill returns true only after reading at least one.
    return m_buffer.at(m_pos) == CtrlZ;
}

void SourceFile::skipLfAfterCr()
{
    if (m_pos == m_buffer.size()) {
        try {
            if (!fill({}))
                return;
        } catch (const ESourceRead &) {
            return; // the line is whole; the next read reports the failure
        }
    }
    if (m_buffer.at(m_pos) == LF)
        ++m_pos;
}

QByteArray SourceFile::readLine()
{
    bool whole = true;
    return readLine(std::numeric_limits<qsizetype>::max(), &whole);
}

QByteArray SourceFile::readLine(qsizetype limit, bool *whole)
{
    *whole = true;
    QByteArray line;
    if (!m_device)
        return line;
    if (!m_inLine)
        ++m_lineNumber;
    m_inLine = true;
    for (;;) {
        if (m_pos == m_buffer.size() && !fill(line))
            break; // the last line needs no end
        const char next = m_buffer.at(m_pos);
        if (next == CtrlZ)
            break; // left in place: the file stays at its end
        if (next == CR) {
            ++m_pos;
            skipLfAfterCr();
            break;
        }
        if (next == LF) {
            ++m_pos;
            break;
        }
        if (line.size() >= limit) {
            *whole = false; // more of the line follows
            return line;
        }
        const char *begin = m_buffer.constData() + m_pos;
        const char *end = begin + std::min<qint64>(m_buffer.size() - m_pos, limit - line.size());
        const char *stop = std::find_if(begin, end, [](char c) { return c == CR || c == LF || c == CtrlZ; });
        line.append(begin, stop - begin);
        m_pos += stop - begin;
    }
    m_inLine = false;
    return line;
}

} // namespace orv
