#include "transfer/journal.h"

#include "core/systemerror.h"
#include "core/exception.h"
#include "storage/fileio.h"
#include "storage/inifile.h"
#include "settings/programconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

JournalSettings journalSettings()
{
    JournalSettings settings;
    settings.folder = programDataFolder() + QStringLiteral("/vyber");
    IniFile ini;
    try {
        ini = IniFile::read(programIniPath());
    } catch (const Exception &) {
        // A settings file that cannot be read changes nothing: the journal
        // stays where it is by default, and on.
        return settings;
    }
    settings.sync = syncWanted(ini);
    const QString section = QStringLiteral("journal");
    if (const std::optional<QString> enabled = ini.value(section, QStringLiteral("enabled")))
        settings.enabled = iniBool(*enabled).value_or(true);
    if (const std::optional<QString> folder = ini.value(section, QStringLiteral("folder")); folder && !folder->isEmpty())
        settings.folder = folder->startsWith(QLatin1String("~/")) ? QDir::homePath() + folder->mid(1) : *folder;
    return settings;
}

QStringList trimJournal(const QString &folder, qint64 limit)
{
    struct Entry {
        qint64 changed;
        QByteArray name;
        qint64 size;
    };
    QStringList removed;
    const QByteArray dirName = QFile::encodeName(folder);
    DIR *dir = ::opendir(dirName.constData());
    if (!dir)
        return removed;
    std::vector<Entry> entries;
    qint64 total = 0;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.endsWith(".cap"))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        entries.push_back({qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, name, qint64(st.st_size)});
        total += st.st_size;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return std::tie(a.changed, a.name) < std::tie(b.changed, b.name); });
    for (const Entry &entry : entries) {
        if (total <= limit)
            break;
        // A file that an emptying writes is locked by it.
        const int fd = ::openat(::dirfd(dir), entry.name.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(::dirfd(dir), entry.name.constData(), 0) == 0) {
            total -= entry.size;
            removed << QFile::decodeName(entry.name);
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

void Journal::begin(const JournalSettings &settings, const QDateTime &start, qint64 limit)
{
    close();
    m_enabled = settings.enabled;
    m_sync = settings.sync;
    m_folder = QDir::cleanPath(settings.folder);
    m_start = start;
    if (m_enabled)
        trimJournal(m_folder, limit);
}

void Journal::close()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with it
    m_fd = -1;
    m_size = 0;
    m_fileName.clear();
}

void Journal::create()
{
    const QString base = m_folder + QLatin1Char('/') + m_start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString name = base + QStringLiteral(".cap");
    const auto refuse = [&name](int error) {
        return Exception(QStringLiteral("Soubor %1 nelze vytvořit: %2").arg(name, errorText(error, ErrorSubject::File)));
    };
    const bool madeFolder = !QFileInfo(m_folder).isDir();
    if (const int error = makeFolders(m_folder))
        throw refuse(error);
    for (int n = 2;; ++n) {
        const QByteArray path = QFile::encodeName(name);
        // Made anew: neither an older file nor a link planted at the name.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            // Held locked while it is written, so that no trimming removes it.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                // A file no one else can know yet; nothing to wait for.
            }
            // The file's name, and a folder made for it, survive a power cut.
            int error = 0;
            if (m_sync) {
                error = syncFolderOf(path);
                if (!error && madeFolder)
                    error = syncFolderOf(QFile::encodeName(m_folder));
            }
            if (error) {
                ::unlinkat(AT_FDCWD, path.constData(), 0);
                ::close(fd);
                throw refuse(error);
            }
            m_fd = fd;
            m_size = 0;
            m_fileName = name;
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
    if (!error)
        return;
    throw ECaptureWrite(QStringLiteral("Do souboru %1 nelze zapisovat: %2").arg(m_fileName, errorText(error, ErrorSubject::File)));
}

} // namespace orv
