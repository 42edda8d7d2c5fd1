#include "sourcefile.h"

#include <QFile>

#include <cstring>

namespace orv {

namespace {
constexpr char CR = 13;
constexpr char LF = 10;
constexpr char CtrlZ = 26;
constexpr qint64 BlockSize = 64 * 1024;
} // namespace

SourceFile::SourceFile() = default;
SourceFile::~SourceFile() = default;

void SourceFile::open(const QString &path)
{
    close();
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: the reader keeps a block of its own.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ESourceOpen(file->errorString());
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
}

bool SourceFile::fill(const QByteArray &partial)
{
    if (m_failed)
        throw ESourceRead(m_error, partial);
    if (m_eof)
        return false;
    m_buffer.resize(BlockSize);
    const qint64 got = m_device->read(m_buffer.data(), BlockSize);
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
    return m_buffer.at(m_pos) == CtrlZ;
}

QByteArray SourceFile::readLine()
{
    QByteArray line;
    if (!m_device)
        return line;
    for (;;) {
        if (m_pos == m_buffer.size() && !fill(line))
            return line;
        const char *begin = m_buffer.constData() + m_pos;
        const char *end = m_buffer.constData() + m_buffer.size();
        const char *stop = begin;
        while (stop != end && *stop != CR && *stop != CtrlZ)
            ++stop;
        line.append(begin, stop - begin);
        m_pos += stop - begin;
        if (stop == end)
            continue;
        if (*stop == CtrlZ)
            return line; // left in place: the file stays at its end
        ++m_pos; // the CR
        // A LF right after the CR goes with it, also across a block's end.
        if (m_pos == m_buffer.size()) {
            try {
                if (!fill({}))
                    return line;
            } catch (const ESourceRead &) {
                return line; // the line is whole; the next read reports the failure
            }
        }
        if (m_buffer.at(m_pos) == LF)
            ++m_pos;
        return line;
    }
}

} // namespace orv
