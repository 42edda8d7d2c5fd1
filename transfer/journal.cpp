#include "transfer/journal.h"

#include "core/systemerror.h"
#include "core/exception.h"
#include "storage/fileio.h"
#include "storage/inifile.h"
#include "settings/programconfig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace orv {

namespace {

Exception folderRefused(const QString &folder, const QString &why)
{
    return Exception(QStringLiteral("Složku deníku %1 nelze použít: %2").arg(folder, why));
}

// The oldest journal files of `folder` removed while they hold more than
// `limit`; never `running`, nor a file another emptying holds locked.
QStringList trimFolder(const HeldFolder &folder, qint64 limit, const HeldFolder::Entry *running)
{
    QStringList removed;
    std::vector<HeldFolder::Entry> entries = folder.plainFiles();
    const auto notOurs = [](const HeldFolder::Entry &e) { return !isJournalFileName(e.name); };
    entries.erase(std::remove_if(entries.begin(), entries.end(), notOurs), entries.end());
    qint64 total = 0;
    for (const HeldFolder::Entry &e : entries)
        total += e.size;
    std::sort(entries.begin(), entries.end(), [](const HeldFolder::Entry &a, const HeldFolder::Entry &b) {
        return std::tie(a.changedNs, a.name) < std::tie(b.changedNs, b.name);
    });
    for (const HeldFolder::Entry &entry : entries) {
        if (total <= limit)
            break;
        if (running && entry.device == running->device && entry.inode == running->inode)
            continue;
        if (folder.removeUnlocked(entry)) {
            total -= entry.size;
            removed << QFile::decodeName(entry.name);
        }
    }
    return removed;
}

} // namespace

JournalSettings journalSettings()
{
    JournalSettings settings;
    settings.folder = programDataFolder() + QStringLiteral("/vyber");
    IniFile ini;
    try {
        ini = IniFile::read(programIniPath());
    } catch (const Exception &) {
        // A settings file that cannot be read moves nothing: the journal
        // stays where it is by default, and on, so that no line is lost for
        // it; the program says at its start that the file cannot be read.
        return settings;
    }
    settings.sync = syncWanted(ini);
    const QString section = QStringLiteral("journal");
    if (const std::optional<QString> enabled = ini.value(section, QStringLiteral("enabled")))
        settings.enabled = iniBool(*enabled).value_or(true);
    if (const std::optional<QString> folder = ini.value(section, QStringLiteral("folder")); folder && !folder->isEmpty())
        settings.folder = programConfigPath(*folder);
    return settings;
}

bool isJournalFileName(const QByteArray &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}(_[0-9]+)?\\.cap$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

QStringList trimJournal(const QString &folder, qint64 limit)
{
    HeldFolder held;
    if (held.open(folder, false) != 0)
        return {};
    return trimFolder(held, limit, nullptr);
}

void Journal::begin(const JournalSettings &settings, const QDateTime &start, qint64 limit)
{
    close();
    m_folder.close();
    m_enabled = settings.enabled;
    m_sync = settings.sync;
    m_limit = limit;
    m_folderName = QDir::cleanPath(settings.folder);
    m_start = start;
    if (!m_enabled)
        return;
    const int opened = m_folder.open(m_folderName, false);
    if (opened == HeldFolder::Refused)
        throw folderRefused(m_folderName, m_folder.refusal());
    // A folder not there yet holds nothing to trim; one that cannot be
    // opened now is tried again, and its failure told, when the first bytes
    // come.
    if (opened == 0)
        trim();
}

void Journal::close()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with it
    m_fd = -1;
    m_size = 0;
    m_sinceTrim = 0;
    m_file = {};
    m_fileName.clear();
}

void Journal::trim()
{
    trimFolder(m_folder, m_limit, m_fd >= 0 ? &m_file : nullptr);
    m_sinceTrim = 0;
}

void Journal::create()
{
    const QString base = m_start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString name = base + QStringLiteral(".cap");
    const auto path = [this](const QString &file) { return m_folderName + QLatin1Char('/') + file; };
    const auto refuse = [&](int error) {
        return Exception(
            QStringLiteral("Soubor %1 nelze vytvořit: %2").arg(path(name), errorText(error, ErrorSubject::File)));
    };
    if (!m_folder.isOpen()) {
        const int opened = m_folder.open(m_folderName, true, m_sync);
        if (opened == HeldFolder::Refused)
            throw folderRefused(m_folderName, m_folder.refusal());
        if (opened)
            throw refuse(opened);
    }
    for (int n = 2;; ++n) {
        const QByteArray native = QFile::encodeName(name);
        // Made anew: neither an older file nor a link planted at the name;
        // held locked while it is written, so that no trimming removes it.
        const int fd = m_folder.createLocked(native, &m_file);
        if (fd >= 0) {
            // The file's name survives a power cut.
            if (const int error = m_sync ? m_folder.sync() : 0) {
                m_folder.remove(native);
                ::close(fd);
                m_file = {};
                throw refuse(error);
            }
            m_fd = fd;
            m_size = 0;
            m_fileName = path(name);
            return;
        }
        if (errno != EEXIST || n > 1000)
            throw refuse(errno);
        name = base + QStringLiteral("_%1.cap").arg(n);
    }
}

void Journal::write(const QByteArray &bytes)
{
    if (!m_enabled || bytes.isEmpty())
        return;
    if (m_fd < 0)
        create();
    const int error = appendWhole(m_fd, m_size, bytes, m_sync);
    if (error)
        throw ECaptureWrite(
            QStringLiteral("Do souboru %1 nelze zapisovat: %2").arg(m_fileName, errorText(error, ErrorSubject::File)));
    // An emptying that runs long keeps the folder to its limit as it goes.
    m_sinceTrim += bytes.size();
    if (m_sinceTrim >= m_limit / TrimShare)
        trim();
}

} // namespace orv
