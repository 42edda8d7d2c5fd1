#pragma once
// The source file of a fill, read line by line as bytes.
//
//  - A line ends at a CR, and a LF right after the CR belongs to that line
//    end; a LF alone ends a line too, as text files on Linux end their
//    lines. So CR LF, CR and LF files all read line by line.
//  - The last line needs no line end.
//  - A byte 26 (Ctrl-Z) ends the file: the file is at its end when the next
//    byte is 26 or there is none.
//  - Bytes are taken as they are. A line longer than the caller can use is
//    handed out in pieces, so that no more of it than a piece is ever held.
//
// Only a plain file is a source: the name is opened without blocking (a FIFO
// would wait for a writer, a device such as /dev/zero never ends) and
// anything else is refused at once.
//
// Failures throw, as all file input and output does (see fileio.h).

#include "core/exception.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <limits>
#include <memory>

namespace orv {

// The source file cannot be opened for reading, or is no plain file; the
// message says why.
class ESourceOpen : public Exception {
public:
    using Exception::Exception;
};

// The source file could not be read. Carries the part of the line that was
// read before the failure.
class ESourceRead : public Exception {
public:
    ESourceRead(QString message, QByteArray partial)
        : Exception(std::move(message)), m_partial(std::move(partial))
    {
    }
    const QByteArray &partial() const { return m_partial; }

private:
    QByteArray m_partial;
};

class SourceFile {
public:
    SourceFile();
    ~SourceFile();
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;

    // Opens a plain file for reading, closing the one open before. ESourceOpen
    // when it cannot be opened or is no plain file; no file is open then. The
    // name goes to the file system as QFile::encodeName() gives it; `native`
    // gives the bytes themselves.
    void open(const QString &path);
    void open(const QByteArray &native);
    // Reads from a device that is open for reading already.
    void open(std::unique_ptr<QIODevice> device);
    void close();
    bool isOpen() const { return bool(m_device); }

    // Whether the file is at its end. ESourceRead when it cannot be read.
    bool atEnd();
    // The next line, without its line end; of a line longer than `limit`
    // bytes, its next `limit` bytes, with `*whole` false: the next call goes
    // on with the same line. ESourceRead when the file cannot be read; the
    // part of the line (or piece) read before the failure comes with it.
    QByteArray readLine(qsizetype limit, bool *whole);
    // The next line whole, however long.
    QByteArray readLine();
    // The number of the line read last, or being read, from 1.
    qint64 lineNumber() const { return m_lineNumber; }

private:
    // Reads the next block; false at the end of the file.
    bool fill(const QByteArray &partial);
    // Skips a LF that follows the CR just taken, also across a block's end.
    void skipLfAfterCr();

    std::unique_ptr<QIODevice> m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    // A failure met while looking past a complete line; the next read reports it.
    bool m_failed = false;
    QString m_error;
    qint64 m_lineNumber = 0;
    // The last read gave a piece of a line whose rest is still to come.
    bool m_inLine = false;
};

} // namespace orv
