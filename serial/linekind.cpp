#include "serial/linekind.h"

#include "serial/netaddress.h"
#include "serial/rawtcpline.h"
#include "serial/rfc2217line.h"
#include "serial/ttyline.h"

#include <QtGlobal>

namespace orv {

LineKind lineKindOf(const QString &node)
{
    if (!isNetworkAddress(node))
        return LineKind::Local;
    const std::optional<NetAddress> address = parseNetAddress(node);
    return address && address->kind == NetAddress::Kind::Raw ? LineKind::RawTcp : LineKind::Rfc2217;
}

std::unique_ptr<Line> makeLine(LineKind kind, LinePort &port)
{
    switch (kind) {
    case LineKind::Local: return std::make_unique<TtyLine>(port);
    case LineKind::Rfc2217: return std::make_unique<Rfc2217Line>(port);
    case LineKind::RawTcp: return std::make_unique<RawTcpLine>(port);
    }
    Q_UNREACHABLE();
}

QString lineRefusal(const QString &node)
{
    switch (lineKindOf(node)) {
    case LineKind::Local: return TtyLine::refusal(node);
    case LineKind::Rfc2217:
    case LineKind::RawTcp: return NetLine::refusal(node);
    }
    Q_UNREACHABLE();
}

} // namespace orv
