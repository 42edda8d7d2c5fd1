#pragma once
// zirctl run as a program of its own for the tests of tests/cli/: in a
// private working folder, with a home of its own (orvelin.conf, the journal)
// and every COM port on a node that does not exist until a test maps one.

#include "sim/zirdevice.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Result {
    int status = -1;
    bool timedOut = false; // still running after the time given, then killed
    QString out;
    QString err;
    QByteArray outBytes; // standard output as the program wrote it
};

class Zirctl {
public:
    Zirctl()
    {
        QVERIFY(dir.isValid());
        env = QProcessEnvironment::systemEnvironment();
        for (int n = 1; n <= 4; ++n)
            env.insert(QStringLiteral("ORVELIN_COM%1").arg(n), QStringLiteral("/nonexistent/orvelin-com%1").arg(n));
        env.insert(QStringLiteral("ORVELIN_ADAPTERS"), QString());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    }
    // A test that failed while the program ran leaves no program behind.
    ~Zirctl()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // What the journal of emptyings holds, its files by name.
    QList<QByteArray> journal() const
    {
        QList<QByteArray> files;
        const QDir folder(path(QStringLiteral("data/orvelin/vyber")));
        for (const QString &name : folder.entryList({QStringLiteral("*.cap")}, QDir::Files, QDir::Name)) {
            QFile f(folder.filePath(name));
            files << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)"));
        }
        return files;
    }
    void mapCom2(const QString &node) { env.insert(QStringLiteral("ORVELIN_COM2"), node); }
    QString path(const QString &name) const { return dir.filePath(name); }

    void start(const QStringList &args)
    {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(ZIRCTL_PATH), args);
        QVERIFY(process.waitForStarted());
    }
    // Waits for the program to end; one still running after `msecs` is
    // killed, so that a hang fails the test that met it and no other.
    Result finish(int msecs = 60000)
    {
        Result r;
        if (!process.waitForFinished(msecs)) {
            r.timedOut = true;
            process.kill();
            process.waitForFinished(5000);
            return r;
        }
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.outBytes = process.readAllStandardOutput();
        r.out = QString::fromUtf8(r.outBytes);
        r.err = QString::fromUtf8(process.readAllStandardError());
        return r;
    }
    Result run(const QStringList &args, int msecs = 60000)
    {
        start(args);
        return finish(msecs);
    }

    QTemporaryDir dir;
    QProcessEnvironment env;
    QProcess process;
};

using orv::sim::testLine;

} // namespace
