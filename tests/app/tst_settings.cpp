// The settings file "wconfig.cfg": 44 bytes, loaded and saved without a word.

#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using orv::TSavedSettings;

namespace {

// The bytes are copied into the array, so the result stays valid after the local record is gone.
QByteArray defaultsBytes()
{
    const TSavedSettings s;
    return QByteArray(reinterpret_cast<const char *>(s.bytes().data()), TSavedSettings::Size);
}

QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(quint32(v) >> (8 * i));
    return b;
}

// A record as a file would hold it.
QByteArray record(std::initializer_list<qint32> indexes, const QByteArray &tail)
{
    QByteArray b;
    for (qint32 v : indexes)
        b += le32(v);
    return b + tail;
}

// The name is relative, so the file lands in the folder init() made current. A failed QVERIFY here
// marks the test as failed but returns from this helper only; the calling test runs on.
void writeFile(const QByteArray &bytes)
{
    QFile f(QString::fromLatin1(orv::SettingsFileName));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A missing or unreadable file gives an empty array, which never equals a 44-byte record, so
// comparisons with one fail as they should.
QByteArray readFile()
{
    QFile f(QString::fromLatin1(orv::SettingsFileName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }
    void cleanup() { m_dir.reset(); }

    void builtInDefaults()
    {
        const TSavedSettings s;
        // Nine indexes of four bytes make 36, and the tail of 8 makes 44: the length of the text,
        // its two characters, two flags and three more bytes. The literal is split because "\x02"
        // would otherwise take the following 0D as hex digits, and its length is given because it
        // holds zero bytes.
        QCOMPARE(defaultsBytes(),
                 record({1, 0, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "0D" "\x01\x01" "\0\0\0", 8)));
        QCOMPARE(s.syncText(), QStringLiteral("0D"));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");    // empty: no file
        QTest::addColumn<QByteArray>("expected"); // the record after loading

        const QByteArray full = record({3, 1, 2, 0, 6, 0, 2, 0, 3}, QByteArray("\x01" "1A" "\x00\x01" "\xAA\xBB\xCC", 8));
        QTest::newRow("no file") << QByteArray() << defaultsBytes();
        QTest::newRow("whole record") << full << full;
        // Five fields of four bytes are 20, so the expected record takes its bytes from offset 20
        // on from the defaults.
        QTest::newRow("20 bytes: the first five fields")
            << record({3, 1, 2, 0, 5}, {}) << record({3, 1, 2, 0, 5}, {}) + defaultsBytes().mid(20);
        QTest::newRow("50 bytes: the first 44 count") << full + QByteArray(6, 'x') << full;
        // Loading does not clamp: 7 or -1 comes back as it was stored, so code that uses an index
        // has to check its range itself.
        QTest::newRow("indexes out of range stay as they are")
            << record({7, -1, 9, 5, 9, -3, 4, 2, 8}, defaultsBytes().mid(36))
            << record({7, -1, 9, 5, 9, -3, 4, 2, 8}, defaultsBytes().mid(36));
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        if (!file.isEmpty())
            writeFile(file);
        // The record starts with the defaults and loading writes over them, which is why a missing
        // or short file leaves defaults behind.
        TSavedSettings s;
        orv::LoadSettings(s);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(s.bytes().data()), TSavedSettings::Size), expected);
    }

    void fieldsReadBack()
    {
        // The values follow the order of the fields: Port is the first (0), Speed the fifth (4),
        // InsertMode the ninth (2).
        writeFile(record({0, 1, 3, 0, 4, 0, 1, 0, 2}, QByteArray("\x05" "1A" "\x02\x00" "\0\0\0", 8)));
        TSavedSettings s;
        orv::LoadSettings(s);
        QCOMPARE(s.index(TSavedSettings::Port), 0);
        QCOMPARE(s.index(TSavedSettings::Speed), 4);
        QCOMPARE(s.index(TSavedSettings::InsertMode), 2);
        // A length above 2 takes no more than the record's two characters.
        QCOMPARE(s.syncText(), QStringLiteral("1A"));
        QVERIFY(s.configFlag()); // a boolean byte of 2 reads as true
        QVERIFY(!s.clockFlag());
    }

    void saveCarriesOverWhatItDoesNotSet()
    {
        writeFile(record({1, 0, 0, 1, 2, 1, 0, 1, 0}, QByteArray("\x02" "1A" "\x02\x01" "\xAA\xBB\xCC", 8)) + "tail");
        TSavedSettings s;
        orv::LoadSettings(s);
        s.setConfigFlag(s.configFlag());
        s.setSyncText(QStringLiteral("7"));
        orv::SaveSettings(s);
        const QByteArray saved = readFile();
        QCOMPARE(saved.size(), 44);
        QCOMPARE(saved.mid(36), QByteArray("\x01" "7A" "\x01\x01" "\xAA\xBB\xCC", 8));

        orv::SaveSettings(s);
        QCOMPARE(readFile(), saved);
        QVERIFY(!QFile::exists(QStringLiteral("wconfig.cfg.tmp")));
    }

    void readOnlyFileIsNeitherLoadedNorReplaced()
    {
        const QByteArray file = record({3, 1, 2, 0, 5, 0, 2, 0, 3}, defaultsBytes().mid(36));
        writeFile(file);
        QVERIFY(::chmod(orv::SettingsFileName, 0444) == 0);
        TSavedSettings s;
        orv::LoadSettings(s);
        // Port is 3 in the file and 1 in the defaults, so 1 shows that the file was not loaded.
        QCOMPARE(s.index(TSavedSettings::Port), 1);
        s.setIndex(TSavedSettings::Port, 2);
        // The folder is writable, so a new file could take this one's place. The save has to
        // respect the mode of the file itself.
        orv::SaveSettings(s);
        QCOMPARE(readFile(), file);
    }

    void aPipeOfThatNameIsNotRead()
    {
        QVERIFY(::mkfifo(orv::SettingsFileName, 0644) == 0);
        TSavedSettings s;
        orv::LoadSettings(s); // would block for ever on a read
        QCOMPARE(s.index(TSavedSettings::Port), 1);
        orv::SaveSettings(s);
        QVERIFY(QFileInfo(QString::fromLatin1(orv::SettingsFileName)).isFile() == false);
    }

    void saveKeepsALinkAndThePermissions()
    {
        writeFile(defaultsBytes());
        QVERIFY(QFile::rename(QStringLiteral("wconfig.cfg"), QStringLiteral("real.cfg")));
        QVERIFY(QFile::link(QStringLiteral("real.cfg"), QStringLiteral("wconfig.cfg")));
        QVERIFY(::chmod("real.cfg", 0600) == 0);
        TSavedSettings s;
        s.setIndex(TSavedSettings::Port, 3);
        orv::SaveSettings(s);
        QVERIFY(QFileInfo(QStringLiteral("wconfig.cfg")).isSymLink());
        QCOMPARE(readFile().left(4), QByteArray("\x03\0\0\0", 4));
        struct stat st {};
        QVERIFY(::stat("real.cfg", &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void saveIntoUnwritableDirectoryIsSilent()
    {
        // No file can be created in /proc, not even by root, so the save fails whoever runs the
        // test. The test passes if the call simply returns.
        QVERIFY(QDir::setCurrent(QStringLiteral("/proc")));
        orv::SaveSettings(TSavedSettings());
        // Goes back to the test's own folder, so that later steps do not run in /proc.
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }

private:
    // Replaced by init() for each test; resetting it deletes the folder with all that is in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The settings code needs no window, so the tests run on a QCoreApplication and work without a
// display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
