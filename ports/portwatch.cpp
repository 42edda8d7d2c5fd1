#include "ports/portwatch.h"

#include "core/exception.h"
#include "serial/netaddress.h"
#include "settings/programconfig.h"
#include "storage/inifile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace orv {

PortWatch::PortWatch(QObject *parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &PortWatch::settle);
    // A burst of changes (udev makes a node, then its links, then sets its
    // group) is looked at once, when it has settled; not put off by further
    // changes, so that a busy burst cannot keep the look from coming.
    connect(&m_paths, &PathWatch::changed, this, [this] {
        if (!m_settle.isActive())
            m_settle.start();
    });
}

PortWatch::Seen PortWatch::look(int comNumber)
{
    Seen seen;
    seen.configured = comPortNode(comNumber);
    // An address is no file to look at or to watch: it changes with the
    // text that names it, and whether its server answers is found by
    // connecting.
    if (isNetworkAddress(seen.configured)) {
        seen.target = seen.configured;
        seen.fault = PortNode::None;
        return seen;
    }
    const PortNode node = examinePortNode(seen.configured);
    seen.target = node.path;
    seen.fault = node.fault;
    // A link to a node still to come (made before its device is there) is
    // followed as far as it goes, so that the node it names is watched for.
    for (int hops = 0; hops < 40 && node.fault == PortNode::Missing && QFileInfo(seen.target).isSymLink(); ++hops)
        seen.target = QFileInfo(seen.target).symLinkTarget();
    struct stat st {};
    if (node.fault == PortNode::None && ::stat(QFile::encodeName(node.path).constData(), &st) == 0) {
        seen.device = quint64(st.st_rdev);
        seen.mode = quint32(st.st_mode);
        seen.owner = quint32(st.st_uid);
        seen.group = quint32(st.st_gid);
    }
    return seen;
}

void PortWatch::discover()
{
    m_found = findSerialPorts();
    m_assignError.clear();
    try {
        assignAdapters(m_found);
    } catch (const Exception &e) {
        m_assignError = e.message();
    }
}

void PortWatch::start()
{
    m_adapterNames = adapterNames();
    discover();
    for (int n = 1; n <= 4; ++n)
        m_seen[std::size_t(n - 1)] = look(n);
    rewatch();
}

void PortWatch::settle()
{
    // The port list is asked for only when an adapter came: Qt's discovery
    // opens nodes, and the folders change for many reasons.
    const QStringList names = adapterNames();
    const bool plugged = std::any_of(names.begin(), names.end(),
                                     [this](const QString &name) { return !m_adapterNames.contains(name); });
    m_adapterNames = names;
    if (plugged)
        discover();

    QList<int> changed;
    for (int n = 1; n <= 4; ++n) {
        Seen now = look(n);
        Seen &before = m_seen[std::size_t(n - 1)];
        if (now == before)
            continue;
        before = std::move(now);
        changed << n;
    }
    rewatch();
    if (!changed.isEmpty())
        emit nodesChanged(changed);
}

void PortWatch::rewatch()
{
    // Each node as configured and the node behind its links; the INI file,
    // whose [ports] section says which node a number stands for; and where
    // adapters show up. An address on the network has no node to watch.
    QStringList nodes;
    for (const Seen &seen : m_seen) {
        if (!isNetworkAddress(seen.configured))
            nodes << seen.configured << seen.target;
    }
    m_paths.watch(nodes, {programIniPath()}, {adapterFolder()});
}

} // namespace orv
