#include "setup/blocks.h"

#include <QStringEncoder>

namespace orv {

QByteArray syncTextOf(const QString &field)
{
    QStringEncoder encode("windows-1250");
    return encode(field.left(2));
}

void buildConfigBlock(Block &block, const Choices &choice)
{
    block.fill(0x01);
    block[ConfigBlockSize - 1] = 0xFF;
    block[0] = std::uint8_t(choice.speedIndex + 1);
    block[1] = std::uint8_t(choice.parityIndex);
    block[2] = std::uint8_t(choice.stopIndex + 1);
    block[3] = std::uint8_t(choice.dataIndex);
    block[4] = HexPairToByte(syncTextOf(choice.syncText));
}

std::uint8_t clockYear(int year)
{
    // 1999 gives 99, 2000 gives 0 and 2024 gives 24.
    return std::uint8_t(year >= 2000 ? year - 2000 : year - 1900);
}

void buildClockBlock(Block &block, const QDate &date, const QTime &time)
{
    block[0] = ByteToBcd(std::uint8_t(date.day()));
    block[1] = ByteToBcd(std::uint8_t(date.month()));
    block[2] = ByteToBcd(clockYear(date.year()));
    block[3] = ByteToBcd(std::uint8_t(time.hour()));
    block[4] = ByteToBcd(std::uint8_t(time.minute()));
    block[5] = ByteToBcd(std::uint8_t(time.second()));
    block[6] = ByteToBcd(std::uint8_t(time.msec()));
}

} // namespace orv
