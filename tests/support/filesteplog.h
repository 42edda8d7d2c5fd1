#pragma once
// The steps that put files on stable storage (storage/filesteps.h), in the
// order they were done, for one scope: "written zir.cap", "data synced
// zir.cap", "file synced wconfig.cfg.Ab12Cd", "renamed wconfig.cfg.Ab12Cd
// wconfig.cfg", "folder synced .", each name relative to the test's folder.
// A test adds notes of its own between them (a byte queued on the port).

#include "storage/filesteps.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <climits>
#include <unistd.h>

namespace orvtest {

class FileStepLog : public orv::FileStepObserver {
public:
    explicit FileStepLog(const QString &folder) : m_folder(QDir(folder).canonicalPath())
    {
        m_before = orv::setFileStepObserver(this);
    }
    ~FileStepLog() override { orv::setFileStepObserver(m_before); }
    FileStepLog(const FileStepLog &) = delete;
    FileStepLog &operator=(const FileStepLog &) = delete;

    void note(const QString &text) { m_steps << text; }
    QStringList steps() const { return m_steps; }

    void fileStepDone(const orv::FileStepDone &done) override
    {
        switch (done.step) {
        case orv::FileStep::Written:
            m_steps << QStringLiteral("written ") + name(openedAs(done.fd));
            break;
        case orv::FileStep::DataSynced:
            m_steps << QStringLiteral("data synced ") + name(openedAs(done.fd));
            break;
        case orv::FileStep::FileSynced:
            m_steps << QStringLiteral("file synced ") + name(openedAs(done.fd));
            break;
        case orv::FileStep::Renamed:
            m_steps << QStringLiteral("renamed %1 %2").arg(name(given(done.from)), name(given(done.to)));
            break;
        case orv::FileStep::FolderSynced:
            m_steps << QStringLiteral("folder synced ") + name(openedAs(done.fd));
            break;
        }
    }

private:
    static QString openedAs(int fd)
    {
        char target[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        return n > 0 ? QFile::decodeName(QByteArray(target, n)) : QStringLiteral("<fd %1>").arg(fd);
    }
    static QString given(const char *path)
    {
        return QDir::cleanPath(QDir::current().absoluteFilePath(QFile::decodeName(path)));
    }
    QString name(const QString &path) const
    {
        if (path == m_folder)
            return QStringLiteral(".");
        if (path.startsWith(m_folder + QLatin1Char('/')))
            return path.mid(m_folder.size() + 1);
        return path;
    }

    QString m_folder;
    QStringList m_steps;
    orv::FileStepObserver *m_before = nullptr;
};

// Empty when `steps` are `expected`; else where they part, and all the
// steps taken, for a failure's message (a comparison of two lists shows
// neither when their lengths differ).
inline QString stepsDiffer(const QStringList &steps, const QStringList &expected)
{
    if (steps == expected)
        return {};
    qsizetype at = 0;
    while (at < steps.size() && at < expected.size() && steps[at] == expected[at])
        ++at;
    const QString taken = at < steps.size() ? QLatin1Char('"') + steps[at] + QLatin1Char('"') : QStringLiteral("none");
    const QString due = at < expected.size() ? QLatin1Char('"') + expected[at] + QLatin1Char('"') : QStringLiteral("none");
    return QStringLiteral("step %1 of %2 was %3 where %4 was due; the steps: %5")
        .arg(at + 1)
        .arg(steps.size())
        .arg(taken, due, steps.join(QStringLiteral(" | ")));
}

// `steps` with the temporary file a replace of `name` made (the name and six
// characters) called "`name`.new", when there was one such file; two are
// left as they are, for the comparison to show.
inline QStringList withNewFileOf(QStringList steps, const QString &name)
{
    const QRegularExpression temporary(QRegularExpression::escape(name) + QStringLiteral("\\.[A-Za-z0-9]{6}\\b"));
    QSet<QString> made;
    for (const QString &step : steps) {
        for (const QRegularExpressionMatch &m : temporary.globalMatch(step))
            made << m.captured();
    }
    if (made.size() == 1) {
        for (QString &step : steps)
            step.replace(*made.begin(), name + QStringLiteral(".new"));
    }
    return steps;
}

} // namespace orvtest
