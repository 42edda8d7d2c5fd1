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
};

void TestSystemError::inWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("device");
    QTest::newRow("ENOENT") << ENOENT << "složka neexistuje" << "zařízení neexistuje";
    QTest::newRow("EACCES") << EACCES << "přístup odepřen" << "chybí oprávnění (skupina dialout)";
    QTest::newRow("ENOSPC") << ENOSPC << "disk je plný" << "disk je plný";
    QTest::newRow("ELOOP") << ELOOP << "na jeho místě je odkaz" << "na jeho místě je odkaz";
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

QTEST_APPLESS_MAIN(TestSystemError)
#include "tst_systemerror.moc"
