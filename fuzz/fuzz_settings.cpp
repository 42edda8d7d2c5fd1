// Fuzzes the settings record and "wconfig.cfg": a file of any bytes (any
// length) in the working folder, the record's readers on what it loads, a
// synchronisation text of any characters, and a save followed by a load.
//
// Input: the bytes of the file. The bytes beyond the record's 44, read as
// UTF-8, are also given to setSyncText().
//
// Promises checked: a load replaces exactly the start of the built-in defaults
// that the file covers; the readers report the bytes as the layout says; the
// synchronisation text never takes more than the record's two character bytes
// and a new one touches nothing else; a save leaves exactly the record's 44
// bytes under the name and nothing beside it, and a load gives them back.

#include "check.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orv::TSavedSettings;
using Record = std::array<std::uint8_t, TSavedSettings::Size>;

namespace {

std::string workDir;
int startDir = -1;

// The settings file lives in the working folder: each input works in a folder
// of its own and steps back out before anything is checked, so that libFuzzer
// finds its corpus and writes its findings where it was told to.
class InWorkDir {
public:
    InWorkDir()
    {
        if (::chdir(workDir.c_str()) != 0)
            std::abort();
    }
    ~InWorkDir()
    {
        if (::fchdir(startDir) != 0)
            std::abort();
    }
};

QString hex(const std::uint8_t *data, std::size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toHex(' '));
}

void writeFile(const std::uint8_t *data, std::size_t size)
{
    const int fd = ::open(orv::SettingsFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += std::size_t(n);
    }
    ::close(fd);
}

QByteArray readFile()
{
    QByteArray bytes;
    const int fd = ::open(orv::SettingsFileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// The names in the working folder other than "." and "..".
int entryCount()
{
    DIR *dir = ::opendir(".");
    if (!dir)
        std::abort();
    int count = 0;
    while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++count;
    ::closedir(dir);
    return count;
}

std::int32_t le32(const Record &r, int offset)
{
    return std::int32_t(std::uint32_t(r[offset]) | std::uint32_t(r[offset + 1]) << 8
                        | std::uint32_t(r[offset + 2]) << 16 | std::uint32_t(r[offset + 3]) << 24);
}

void checkReaders(const TSavedSettings &s, const QString &input)
{
    const Record &r = s.bytes();
    for (int i = 0; i < TSavedSettings::IndexCount; ++i)
        FUZZ_CHECK(s.index(TSavedSettings::Index(i)) == le32(r, 4 * i), input);
    FUZZ_CHECK(s.configFlag() == (r[39] != 0), input);
    FUZZ_CHECK(s.clockFlag() == (r[40] != 0), input);
    // Windows-1250 gives one character for each byte, an unassigned one too.
    const QString sync = s.syncText();
    FUZZ_CHECK(sync.size() == std::min<int>(r[36], 2), input);
}

void removeWorkDir()
{
    ::unlink((workDir + '/' + orv::SettingsFileName).c_str());
    ::rmdir(workDir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // In memory where there is such a place, since every save syncs.
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    workDir = std::string(base) + "/orvelin-fuzz-settings.XXXXXX";
    startDir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!::mkdtemp(workDir.data()) || startDir < 0)
        std::abort();
    std::atexit(removeWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = hex(data, size);

    // A load replaces the start of the defaults that the file covers.
    Record expected = TSavedSettings().bytes();
    std::memcpy(expected.data(), data, std::min(size, expected.size()));
    TSavedSettings loaded;
    {
        InWorkDir here;
        writeFile(data, size);
        orv::LoadSettings(loaded);
    }
    FUZZ_CHECK(loaded.bytes() == expected, input);
    checkReaders(loaded, input);

    // A new synchronisation text stays within its three bytes.
    if (size > std::size_t(TSavedSettings::Size)) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + TSavedSettings::Size,
                                               qsizetype(size) - TSavedSettings::Size);
        const Record before = loaded.bytes();
        loaded.setSyncText(text);
        const Record &after = loaded.bytes();
        for (int i = 0; i < TSavedSettings::Size; ++i)
            if (i < 36 || i > 38)
                FUZZ_CHECK(after[i] == before[i], input);
        FUZZ_CHECK(after[36] <= 2, input);
        for (int i = after[36]; i < 2; ++i)
            FUZZ_CHECK(after[37 + i] == before[37 + i], input);
        // Characters that Windows-1250 shares with ASCII come back as they were.
        const QString head = text.left(2);
        if (std::all_of(head.begin(), head.end(), [](QChar c) { return c.unicode() < 0x80; }))
            FUZZ_CHECK(loaded.syncText() == head, input);
        checkReaders(loaded, input);
    }

    // A save leaves exactly the record under the name, and a load reads it back.
    QByteArray file;
    int entries = 0;
    TSavedSettings reloaded;
    {
        InWorkDir here;
        orv::SaveSettings(loaded);
        file = readFile();
        entries = entryCount();
        orv::LoadSettings(reloaded);
    }
    FUZZ_CHECK(file.size() == TSavedSettings::Size, input);
    FUZZ_CHECK(std::memcmp(file.constData(), loaded.bytes().data(), TSavedSettings::Size) == 0, input);
    FUZZ_CHECK(entries == 1, input);
    FUZZ_CHECK(reloaded.bytes() == loaded.bytes(), input);
    return 0;
}
