#pragma once
// What a transfer needs of the page it runs on: the terminal pane, the gauge,
// the two check boxes, the capacity choice, the caption above the gauge and
// the messages. The page only shows: the lines of an emptying are kept in the
// capture file and the journal by the transfer's line recorder
// (linerecorder.h). The main window implements the page on its controls; a
// program without a window implements it on the console.
//
// Failures throw, as everywhere: the one page operation that can fail,
// writePane(), throws once it has done what it can, and the transfer
// finishes its step before it decides what the failure means for the
// device.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orv {

// The name of a file the user gave: the text shown in messages and captions,
// and the bytes the file system gets. A name typed or picked in the window is
// its text, encoded for the file system; a name from a command line is the
// bytes given, also where they are no valid text.
struct FileName {
    FileName(const QString &text) : text(text), native(QFile::encodeName(text)) {} // NOLINT: a text is a name
    FileName(QString text, QByteArray native) : text(std::move(text)), native(std::move(native)) {}
    QString text;
    QByteArray native;
};

// What failed, given with every message a transfer shows: a program without a
// window turns it into its exit status.
enum class Failure {
    SourceFile,  // the source file of a fill cannot be opened or read
    CaptureFile, // the capture file cannot be created or written
    Port,        // the port cannot be opened, or a transmission failed
    Device,      // the device did not answer
};

class TransferPage {
public:
    virtual ~TransferPage() = default;

    // Writes bytes into the pane and paints them at once: a fill's lines as
    // they are sent, an emptying's once the recorder has them. ECaptureWrite
    // when the bytes could not all be shown (a program without a window
    // writes an emptying's lines to its standard output); a line not shown is
    // not acknowledged.
    virtual void writePane(const QByteArray &bytes) = 0;
    // Blanks the pane and starts writing again at the top left.
    virtual void clearPane() = 0;

    virtual void setGauge(int percent) = 0;
    // The capacity choice, an index into CapacityTable.
    virtual int capacityIndex() const = 0;
    // "Naplň ze souboru": fill from the source file rather than test lines.
    virtual bool fillFromFile() const = 0;
    virtual void untickFillFromFile() = 0;
    // "Ulož do souboru": capture an emptying into a file.
    virtual bool saveToFile() const = 0;
    // The caption that says what is being filled or emptied.
    virtual void setCaption(const QString &text) = 0;

    // A message with one OK button; returns when it has been read, or has
    // been put up to be read.
    virtual void showMessage(const QString &text, Failure failure) = 0;
    // A failure's message, as the default error display shows it.
    virtual void showError(const QString &message, Failure failure) = 0;
    // Line `lineNumber` of the source file is too long for the transmit
    // buffer: counted and shown, but not sent. The window says so as for any
    // failed send; a program without a window names the line.
    virtual void lineTooLong(qint64 lineNumber)
    {
        Q_UNUSED(lineNumber);
        showMessage(QStringLiteral("Chyba při komunikaci."), Failure::Port);
    }
    // Whether a message of the transfer is open, or waits for another box to
    // close: no fill step runs meanwhile. A page whose messages are shown
    // through an event loop that calls the fill must say so until they have
    // been read; the layer that shows the boxes keeps the count.
    virtual bool messageWaiting() const { return false; }

    // A fault has stopped the transfer. With `canContinue` (the port went
    // away under a fill) it stands as if paused and continuing tries again;
    // without (the capture file of an emptying cannot be written) only
    // cancelling is left, and the device keeps the lines not acknowledged.
    virtual void halted(bool canContinue) = 0;
};

} // namespace orv
