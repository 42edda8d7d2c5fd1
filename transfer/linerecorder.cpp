#include "transfer/linerecorder.h"

#include "core/exception.h"

namespace orv {

const JournalSettings &LineRecorder::settings()
{
    if (!m_settings)
        m_settings = journalSettings();
    return *m_settings;
}

void LineRecorder::openCapture(const FileName &name)
{
    m_capture.close();
    m_capture.setSync(settings().sync);
    m_capture.open(name.native, name.text);
}

void LineRecorder::beginJournal(const QDateTime &start)
{
    m_journal.begin(settings(), start);
    m_settings.reset();
}

std::optional<QString> LineRecorder::capture(const QByteArray &bytes)
{
    if (!m_capture.isOpen() || bytes.isEmpty())
        return std::nullopt;
    try {
        m_capture.write(bytes);
    } catch (const ECaptureWrite &e) {
        // The file ends with the last whole write; nothing more goes into it.
        m_capture.close();
        return e.message() + QStringLiteral("; ukládání do souboru je vypnuto");
    }
    return std::nullopt;
}

std::optional<QString> LineRecorder::record(const QByteArray &bytes)
{
    std::optional<QString> failure = capture(bytes);
    // The journal keeps what was received, also a line the capture file could
    // not take (the device keeps that one too).
    try {
        m_journal.write(bytes);
    } catch (const Exception &e) {
        if (!failure)
            failure = e.message();
    }
    return failure;
}

} // namespace orv
