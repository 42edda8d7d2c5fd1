#pragma once
// A benchmark's private, headless and safe environment.
#include <QString>
#include <QTemporaryDir>

namespace orvbench {

// Made before QApplication: a private working folder (the window reads and
// writes its settings file there), the offscreen platform, a private runtime
// folder, and all four ports pointing at nodes that do not exist.
class Env {
public:
    Env();
    QString path(const QString &name) const;
    // Points COM2, the window's port by default, at `node`; the other three
    // stay on nodes that do not exist. Before the window is created.
    static void mapCom2(const QString &node);

private:
    QTemporaryDir m_dir;
};

} // namespace orvbench
