#include "transfer/linerecorder.h"

#include "core/exception.h"

#include <exception>

namespace orv {

QByteArray paneBytes(const QByteArray &received)
{
    QByteArray shown;
    shown.reserve(received.size());
    for (const char byte : received) {
        const auto b = static_cast<unsigned char>(byte);
        if (b == 10 || b == 13 || b >= 31)
            shown += byte;
    }
    return shown;
}

const JournalSettings &LineRecorder::settings()
{
    if (!m_settings)
        m_settings = journalSettings();
    return *m_settings;
}

void LineRecorder::openCapture(const FileName &name)
{
    openCaptureFile(name, settings().sync);
}

void LineRecorder::openCaptureFile(const FileName &name, bool sync)
{
    m_capture.close();
    m_capture.setSync(sync);
    m_capture.open(name.native, name.text);
}

void LineRecorder::beginJournal(const QDateTime &start)
{
    // Read for this emptying alone, whatever fails.
    const JournalSettings read = settings();
    m_settings.reset();
    m_journal.begin(read, start);
}

void LineRecorder::begin(const std::optional<FileName> &capture)
{
    // Read for this emptying alone, whatever fails.
    const JournalSettings read = settings();
    m_settings.reset();
    m_journal.begin(read);
    // Without a capture file of its own, one left open (its box unticked
    // before "Zruš") goes on taking what the pane shows.
    if (capture)
        openCaptureFile(*capture, read.sync);
}

void LineRecorder::capture(const QByteArray &bytes)
{
    if (!m_capture.isOpen() || bytes.isEmpty())
        return;
    try {
        m_capture.write(bytes);
    } catch (const ECaptureWrite &e) {
        // The file ends with the last whole write; nothing more goes into it.
        m_capture.close();
        throw ECaptureWrite(e.message() + QStringLiteral("; ukládání do souboru je vypnuto"));
    }
}

void LineRecorder::record(const QByteArray &bytes, const QByteArray &shown)
{
    // The journal keeps what was received, also a line the capture file could
    // not take (the device keeps that one too); the capture file's failure is
    // the one told.
    std::exception_ptr failed;
    try {
        capture(shown);
    } catch (const Exception &) {
        failed = std::current_exception();
    }
    try {
        m_journal.write(bytes);
    } catch (const Exception &) {
        if (!failed)
            throw;
    }
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace orv
