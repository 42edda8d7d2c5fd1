#include "serial/linekind.h"

#include "serial/ttyline.h"

#include <QtGlobal>

namespace orv {

LineKind lineKindOf(const QString &)
{
    return LineKind::Local;
}

std::unique_ptr<Line> makeLine(LineKind kind, LinePort &port)
{
    switch (kind) {
    case LineKind::Local: return std::make_unique<TtyLine>(port);
    }
    Q_UNREACHABLE();
}

QString lineRefusal(const QString &node)
{
    switch (lineKindOf(node)) {
    case LineKind::Local: return TtyLine::refusal(node);
    }
    Q_UNREACHABLE();
}

} // namespace orv
