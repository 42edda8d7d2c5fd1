#include "benchenv.h"

#include "testutil.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace orvbench {

// ---- Env ----------------------------------------------------------------------

Env::Env()
{
    if (!m_dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        std::exit(1);
    }
    QDir::setCurrent(m_dir.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    // What the programs keep in the user's folders (the journal of every
    // emptying among it) goes to this run's own folder, not the real home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
    // No port list from the system either.
    qputenv("ORVELIN_ADAPTERS", "");
    mapCom2(QString());
}

QString Env::path(const QString &name) const { return m_dir.filePath(name); }

void Env::mapCom2(const QString &node)
{
    orvtest::unmapPorts();
    if (!node.isEmpty())
        orvtest::mapPort(2, node);
}

} // namespace orvbench
