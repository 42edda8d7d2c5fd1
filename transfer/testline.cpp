#include "transfer/testline.h"

#include <algorithm>

namespace orv {

// "**Testovací sekvence pro testování ZIR 01/02**" in Windows-1250.
const QByteArray TestLineText = QByteArrayLiteral("**Testovac\xed sekvence pro testov\xe1n\xed ZIR 01/02**");

std::int32_t capacityBytes(int capacityIndex)
{
    const int last = int(CapacityTable.size()) - 1;
    return CapacityTable[std::size_t(std::clamp(capacityIndex, 0, last))];
}

int gaugePercent(std::int32_t level, int capacityIndex)
{
    return int(level / (capacityBytes(capacityIndex) / 100));
}

QByteArray testLine(std::int32_t lineNo)
{
    // Four digits with leading zeros; a longer number keeps its first four.
    const QByteArray number = QByteArray::number(lineNo).rightJustified(4, '0', true);
    QByteArray line;
    line.reserve(TestLineLength);
    line += number;
    line += TestLineText;
    line += number;
    line += "\r\n";
    return line;
}

} // namespace orv
