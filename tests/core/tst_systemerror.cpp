// The system's errors in words: one table, the words by what failed.

#include "core/systemerror.h"

#include <QTest>

#include <cerrno>
#include <cstring>

class TestSystemError : public QObject {
    Q_OBJECT
private slots:
    void inWords_data();
    void inWords();
    void byTheSystemsText();
    void everyErrorTheProgramMeetsHasWords();
};

void TestSystemError::inWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("device");
    QTest::newRow("ENOENT") << ENOENT << "složka neexistuje" << "zařízení neexistuje";
    QTest::newRow("EACCES") << EACCES << "přístup odepřen" << "chybí oprávnění (skupina dialout)";
    QTest::newRow("ENOSPC") << ENOSPC << "disk je plný" << "disk je plný";
    QTest::newRow("ELOOP") << ELOOP << "na jeho místě je odkaz, nebo cesta vede smyčkou odkazů"
                           << "cesta k zařízení vede smyčkou odkazů";
    QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK
                                 << "soubor je zamčený: zapisuje do něj jiné vyprazdňování nebo jiný program"
                                 << "zařízení je dočasně nedostupné";
    QTest::newRow("EPIPE") << EPIPE << "čtenář už skončil" << "spojení se zařízením bylo přerušeno";
    QTest::newRow("ECONNREFUSED") << ECONNREFUSED << "spojení odmítnuto" << "server spojení odmítl (na portu nic neposlouchá)";
    // One the words do not know keeps the system's text.
    const QString proto = QString::fromLocal8Bit(std::strerror(EPROTO));
    QTest::newRow("EPROTO") << EPROTO << proto << proto;
}

void TestSystemError::inWords()
{
    QFETCH(int, error);
    QFETCH(QString, file);
    QFETCH(QString, device);
    QCOMPARE(orv::errorText(error, orv::ErrorSubject::File), file);
    QCOMPARE(orv::errorText(error, orv::ErrorSubject::Device), device);
}

void TestSystemError::byTheSystemsText()
{
    QCOMPARE(orv::errorFromSystemText(QString::fromLocal8Bit(std::strerror(EIO))), EIO);
    QCOMPARE(orv::errorFromSystemText(QStringLiteral("Something odd happened.")), 0);
    QCOMPARE(orv::withoutFullStop(QStringLiteral(" Something odd happened. ")), QStringLiteral("Something odd happened"));
    QCOMPARE(orv::withoutFullStop(QStringLiteral(".")), QStringLiteral("neznámá chyba"));
}

// What the calls on files, folders and ports can give: none is left in the
// system's English.
void TestSystemError::everyErrorTheProgramMeetsHasWords()
{
    const int errors[] = {ENOENT, ENOTDIR, EACCES, EPERM, ELOOP, EISDIR, ENXIO, ENODEV, EROFS, ENOSPC, EDQUOT, EFBIG,
                          ENAMETOOLONG, ETXTBSY, EBUSY, EIO, EPIPE, ESHUTDOWN, ENOTTY, EINVAL, ETIMEDOUT, EMFILE, ENFILE,
                          ENOMEM, EEXIST, EWOULDBLOCK, EINTR, EBADF, EXDEV, ENOTEMPTY, EMLINK, EOVERFLOW, ENOLCK,
                          ESTALE, ENOTSUP, ENOSYS, EUCLEAN, ENOMEDIUM, ENOBUFS, EREMOTEIO, ECANCELED, EFAULT};
    for (const int error : errors) {
        const QString system = orv::withoutFullStop(QString::fromLocal8Bit(std::strerror(error)));
        for (const auto subject : {orv::ErrorSubject::File, orv::ErrorSubject::Device})
            QVERIFY2(orv::errorText(error, subject) != system, qPrintable(system));
    }
}

QTEST_APPLESS_MAIN(TestSystemError)
#include "tst_systemerror.moc"
