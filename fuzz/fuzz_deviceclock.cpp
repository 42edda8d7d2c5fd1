// Fuzzes the decoding of the 7-byte clock block that the device sends after
// CmdReadClock.
//
// Input: the block; missing bytes count as zero, bytes beyond the seventh are
// left out.
//
// Promises checked: the decoders give a valid date and time or fail with
// EConvertError and their own message; a block of packed BCD digits that
// decodes is built again byte for byte from its date and time; the date as the
// window shows it reads back as itself.

#include "setup/blocks.h"
#include "check.h"
#include "setup/datetext.h"
#include "setup/deviceclock.h"

#include <cstring>

namespace {

QString hex(const orv::ClockBytes &b)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex(' '));
}

bool isBcd(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    orv::formatSettings() = orv::programFormats(); // the main window's formats
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    orv::ClockBytes block{};
    std::memcpy(block.data(), data, std::min(size, block.size()));
    const QString input = hex(block);

    std::optional<QDate> date;
    std::optional<QTime> time;
    try {
        date = orv::clockBlockDate(block);
        FUZZ_CHECK(date->isValid() && date->year() >= 2000, input);
    } catch (const orv::EConvertError &e) {
        FUZZ_CHECK(e.message() == QLatin1String("Invalid argument to date encode"), input);
    }
    try {
        time = orv::clockBlockTime(block);
        FUZZ_CHECK(time->isValid() && time->msec() == 0, input);
    } catch (const orv::EConvertError &e) {
        FUZZ_CHECK(e.message() == QLatin1String("Invalid argument to time encode"), input);
    }

    if (date && date->year() < 2100) {
        // What the date field shows is read back when the clock is set again.
        FUZZ_CHECK(orv::textToDate(orv::dateToText(*date), date->year()) == date, input);
    }
    if (date && time && std::all_of(block.begin(), block.begin() + 6, isBcd)) {
        orv::Block rebuilt{};
        orv::buildClockBlock(rebuilt, *date, *time);
        FUZZ_CHECK(std::equal(block.begin(), block.begin() + 6, rebuilt.begin()), input);
        FUZZ_CHECK(rebuilt[6] == 0, input);
    }
    return 0;
}
