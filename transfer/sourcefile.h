#pragma once
// The source file of a fill, read line by line as bytes.
//
//  - A line ends at a CR; a LF right after the CR belongs to that line end. A
//    LF without a CR before it stays in the line's text.
//  - The last line needs no line end.
//  - A byte 26 (Ctrl-Z) ends the file: the file is at its end when the next
//    byte is 26 or there is none.
//  - Bytes are taken as they are, and a line of any length is read whole.
//
// Failures throw, as all file input and output does (see fileio.h).

#include "exception.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

namespace orv {

// The source file cannot be opened for reading; the message says why.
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

    // Opens a file for reading, closing the one open before. ESourceOpen
    // when it cannot be opened; no file is open then.
    void open(const QString &path);
    // Reads from a device that is open for reading already.
    void open(std::unique_ptr<QIODevice> device);
    void close();
    bool isOpen() const { return bool(m_device); }

    // Whether the file is at its end. ESourceRead when it cannot be read.
    bool atEnd();
    // The next line, without its line end. ESourceRead when the file cannot be
    // read; the part of the line read before the failure comes with it.
    QByteArray readLine();

private:
    // Reads the next block; false at the end of the file.
    bool fill(const QByteArray &partial);

    std::unique_ptr<QIODevice> m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    // A failure met while looking past a complete line; the next read reports it.
    bool m_failed = false;
    QString m_error;
};

} // namespace orv
