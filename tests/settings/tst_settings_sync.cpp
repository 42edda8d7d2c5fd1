// What a save of wconfig.cfg puts on stable storage, and in which order, as
// the storage steps tell it (storage/filesteps.h): a new file that is renamed
// over the name before it is synced can be found empty after a power cut,
// which no file's contents show beforehand.

#include "settings/settings.h"
#include "filesteplog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::TSavedSettings;

namespace {

constexpr uid_t Nobody = 65534;

// A record unlike the built-in defaults.
TSavedSettings changedRecord()
{
    TSavedSettings s;
    s.setIndex(TSavedSettings::Speed, 6);
    s.setSyncText(QStringLiteral("1A"));
    return s;
}

QByteArray bytesOf(const TSavedSettings &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.bytes().data()), TSavedSettings::Size);
}

// Saves `record` in a child process, as the user nobody when `asNobody`, and
// returns the steps the save took, or what kept the child from saving.
QStringList stepsOfASave(bool asNobody, const TSavedSettings &record)
{
    int out[2];
    if (::pipe(out) != 0)
        return {QStringLiteral("<no pipe>")};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(3);
        QByteArray steps;
        {
            orvtest::FileStepLog log(QDir::currentPath());
            orv::SaveSettings(record);
            steps = log.steps().join(QLatin1Char('\n')).toUtf8();
        }
        const bool told = ::write(out[1], steps.constData(), size_t(steps.size())) == steps.size();
        ::_exit(told ? 0 : 1);
    }
    ::close(out[1]);
    QByteArray steps;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            steps.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {QStringLiteral("<the save's process failed: %1>").arg(status)};
    return orvtest::withNewFileOf(QString::fromUtf8(steps).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                                  QString::fromLatin1(orv::SettingsFileName));
}

} // namespace

class TestSettingsSync : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }
    void cleanup()
    {
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0700);
        m_dir.reset();
    }

    // A save puts the new file on the disk before its name, and the name
    // after it: the new file written and synced, renamed over the name, the
    // folder synced. Where no new file can be made, the record written into
    // the file of at least 44 bytes that is there, and synced.
    void savedRecordIsOnTheDisk_data()
    {
        QTest::addColumn<int>("before"); // bytes of a file there before; -1: none
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<QStringList>("steps");

        const QStringList replaced{"written wconfig.cfg.new", "file synced wconfig.cfg.new",
                                   "renamed wconfig.cfg.new wconfig.cfg", "folder synced ."};
        const QStringList inPlace{"written wconfig.cfg", "file synced wconfig.cfg"};
        QTest::newRow("no file there") << -1 << true << replaced;
        QTest::newRow("a file replaced") << 44 << true << replaced;
        QTest::newRow("unwritable folder, 44-byte file overwritten") << 44 << false << inPlace;
        QTest::newRow("unwritable folder, 50-byte file overwritten and cut") << 50 << false << inPlace;
    }
    void savedRecordIsOnTheDisk()
    {
        QFETCH(int, before);
        QFETCH(bool, folderWritable);
        QFETCH(QStringList, steps);

        // Root ignores the folder's permissions: that save runs as nobody,
        // on a file of nobody's.
        const bool asNobody = !folderWritable && ::geteuid() == 0;
        if (before >= 0) {
            QFile f(QString::fromLatin1(orv::SettingsFileName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(QByteArray(before, 'x')), qint64(before));
            f.close();
            if (asNobody)
                QVERIFY(::chown(orv::SettingsFileName, Nobody, Nobody) == 0);
        }
        if (!folderWritable)
            QVERIFY(::chmod(".", 0555) == 0);

        const QString differ = orvtest::stepsDiffer(stepsOfASave(asNobody, changedRecord()), steps);
        QVERIFY2(differ.isEmpty(), qPrintable(differ));
        QFile f(QString::fromLatin1(orv::SettingsFileName));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytesOf(changedRecord()));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestSettingsSync)
#include "tst_settings_sync.moc"
