// The program's INI file: changes that keep everything else, and a whole
// replace that never writes through a link.

#include "core/exception.h"
#include "storage/inifile.h"
#include "filesteplog.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using orv::IniFile;

class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void changesKeepTheRest_data();
    void changesKeepTheRest();
    void readsWhatPeopleWrite();
    void linesNotChangedKeepTheirBytes_data();
    void linesNotChangedKeepTheirBytes();
    void writeMakesPrivateFolders();
    void writeReplacesALinkAndKeepsPermissions();
    void writtenFileIsOnTheDiskBeforeItsName();
    void readRefusesWhatIsNoPlainFile();
};

static const QByteArray Sample =
    "; Orvelin\n"
    "[journal]\n"
    "# where emptyings are kept\n"
    "folder = /srv/zir\n"
    "\n"
    "; the adapters\n"
    "[ports]\n"
    "COM2=/dev/ttyUSB0\n";

void TestIniFile::changesKeepTheRest_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // empty: remove the key
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("change in place") << "journal" << "folder" << "/tmp/x"
        << QByteArray("; Orvelin\n[journal]\n# where emptyings are kept\nfolder=/tmp/x\n\n; the adapters\n[ports]\nCOM2=/dev/ttyUSB0\n");
    QTest::newRow("add after the section's last key, before the next heading's comment")
        << "journal" << "enabled" << "false"
        << QByteArray("; Orvelin\n[journal]\n# where emptyings are kept\nfolder = /srv/zir\nenabled=false\n\n; the adapters\n[ports]\nCOM2=/dev/ttyUSB0\n");
    QTest::newRow("add at the end of the last section") << "ports" << "COM3" << "/dev/serial/by-id/usb-X-if00-port0"
        << QByteArray(Sample + "COM3=/dev/serial/by-id/usb-X-if00-port0\n");
    QTest::newRow("a new section") << "files" << "sync" << "false" << QByteArray(Sample + "\n[files]\nsync=false\n");
    QTest::newRow("remove") << "ports" << "COM2" << ""
        << QByteArray("; Orvelin\n[journal]\n# where emptyings are kept\nfolder = /srv/zir\n\n; the adapters\n[ports]\n");
}

void TestIniFile::changesKeepTheRest()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    IniFile file = IniFile::parse(Sample);
    if (value.isEmpty())
        QVERIFY(file.remove(section, key));
    else
        file.setValue(section, key, value);
    QCOMPARE(file.text(), expected);
    QCOMPARE(IniFile::parse(file.text()).value(section, key), value.isEmpty() ? std::nullopt : std::optional(value));
}

void TestIniFile::readsWhatPeopleWrite()
{
    const IniFile file = IniFile::parse("[ports]\r\n COM1 = /dev/ttyS4 \r\nCOM1=/dev/ttyS5\r\nnonsense\r\n[Ports]\r\nCOM2=x\r\n"
                                        "[journal]\nenabled = Off\n");
    QCOMPARE(file.value("ports", "COM1"), QString("/dev/ttyS4")); // the first one counts
    QCOMPARE(file.entries("ports").size(), 1);                   // sections are compared exactly
    QCOMPARE(file.value("Ports", "COM2"), QString("x"));
    QCOMPARE(file.value("ports", "COM2"), std::nullopt);
    QCOMPARE(orv::iniBool(*file.value("journal", "enabled")), false);
    QCOMPARE(orv::iniBool("yes"), true);
    QCOMPARE(orv::iniBool("maybe"), std::nullopt);
}

// A file written by hand on another system: a comment in Latin-2 (0xE8 is
// "č"), CR LF line ends, a byte order mark. A change rewrites its one line,
// a line added ends as the others do; the rest goes back byte for byte.
void TestIniFile::linesNotChangedKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("after");
    const QByteArray text = "\xEF\xBB\xBF; po\xE8\xEDta\xE8 v d\xEDln\xEB\r\n[ports]\r\nCOM2 = /dev/ttyUSB0\r\n"
                            "[journal]\r\nfolder=/srv/zir";
    QTest::newRow("a key changed in place keeps its line end")
        << text << "COM2" << QByteArray(text).replace("COM2 = /dev/ttyUSB0", "COM2=/dev/ttyUSB9");
    QTest::newRow("a key added ends as the file's lines do")
        << text << "COM3" << QByteArray(text).replace("COM2 = /dev/ttyUSB0\r\n", "COM2 = /dev/ttyUSB0\r\nCOM3=/dev/ttyUSB9\r\n");
    QTest::newRow("LF and CR lines, no end on the last")
        << QByteArray("# x\n[ports]\rCOM1=a") << "COM1" << QByteArray("# x\n[ports]\rCOM1=/dev/ttyUSB9");
    QTest::newRow("added after a last line without an end")
        << QByteArray("[ports]\nCOM1=a") << "COM2" << QByteArray("[ports]\nCOM1=a\nCOM2=/dev/ttyUSB9\n");
}

void TestIniFile::linesNotChangedKeepTheirBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath("orvelin.conf");
    orvtest::writeFile(path, before);
    IniFile file = IniFile::read(path);
    QCOMPARE(file.value("ports", "COM2"), before.contains("COM2") ? std::optional<QString>("/dev/ttyUSB0") : std::nullopt);
    QCOMPARE(file.sections().first(), QString("ports")); // the byte order mark is no part of a line
    file.setValue("ports", key, "/dev/ttyUSB9");
    file.write(path);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QTEST(written.readAll(), "after");
}

void TestIniFile::writeMakesPrivateFolders()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config/orvelin/orvelin.conf");
    QCOMPARE(IniFile::read(path).text(), QByteArray()); // nothing there: empty
    IniFile file;
    file.setValue("ports", "COM2", "/dev/ttyUSB0");
    file.write(path);
    QCOMPARE(IniFile::read(path).value("ports", "COM2"), QString("/dev/ttyUSB0"));
    for (const QString &folder : {dir.filePath("config"), dir.filePath("config/orvelin")}) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }
    QCOMPARE(QDir(dir.filePath("config/orvelin")).entryList(QDir::Files | QDir::Hidden), QStringList{"orvelin.conf"});
}

void TestIniFile::writeReplacesALinkAndKeepsPermissions()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere");
    const QString path = dir.filePath("orvelin.conf");
    orvtest::writeFile(target, "[ports]\nCOM1=/dev/ttyS0\n");
    orvtest::relink(path, target);
    IniFile file = IniFile::read(path); // read through the link
    file.setValue("ports", "COM1", "/dev/ttyS4");
    file.write(path);
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(IniFile::read(target).value("ports", "COM1"), QString("/dev/ttyS0")); // target untouched
    QCOMPARE(IniFile::read(path).value("ports", "COM1"), QString("/dev/ttyS4"));

    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::chmod(name.constData(), 0640), 0);
    file.setValue("ports", "COM2", "/dev/ttyS5");
    file.write(path);
    struct stat st {};
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0640);
}

// A new orvelin.conf written and synced before it is renamed over the name,
// and the folder synced after it: a power cut leaves the old file or the new
// one, never an empty one.
void TestIniFile::writtenFileIsOnTheDiskBeforeItsName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("orvelin.conf");
    orvtest::writeFile(path, Sample);
    IniFile file = IniFile::read(path);
    file.setValue("files", "sync", "false");
    QStringList steps;
    {
        orvtest::FileStepLog log(dir.path());
        file.write(path);
        steps = orvtest::withNewFileOf(log.steps(), "orvelin.conf");
    }
    const QString differ = orvtest::stepsDiffer(steps, {"written orvelin.conf.new", "file synced orvelin.conf.new",
                                                        "renamed orvelin.conf.new orvelin.conf", "folder synced ."});
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    QCOMPARE(IniFile::read(path).value("files", "sync"), QString("false"));
}

void TestIniFile::readRefusesWhatIsNoPlainFile()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Refused at once, not waited on until someone writes to it.
    QVERIFY_THROWS_EXCEPTION(orv::Exception, IniFile::read(fifo));
    QVERIFY_THROWS_EXCEPTION(orv::Exception, IniFile::read(dir.path()));
    // A folder that cannot be made is the writer's failure, with the name.
    orvtest::writeFile(dir.filePath("plain"), "x");
    try {
        IniFile().write(dir.filePath("plain/orvelin/orvelin.conf"));
        QFAIL("written under a plain file");
    } catch (const orv::Exception &e) {
        QVERIFY(e.message().contains("plain/orvelin/orvelin.conf"));
    }
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
