#pragma once
// The saved settings: the 44-byte record kept in "wconfig.cfg" in the working
// directory. The record is held as the bytes of the file, so that whatever a
// loaded file carried where the program writes nothing (the padding, the
// characters beyond the synchronisation text's length) goes back unchanged.
//
// Layout, little-endian:
//   0..35  nine signed 32-bit item indexes: port, interface, capacity, model,
//          speed, data bits, parity, stop bits, insert mode
//   36     length of the synchronisation text (0 to 2)
//   37..38 its characters, Windows-1250
//   39     configuration flag (0 false, anything else true)
//   40     clock flag
//   41..43 padding

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace orv {

class TSavedSettings {
public:
    static constexpr int Size = 44;
    enum Index { Port, Interface, Capacity, Model, Speed, DataBits, Parity, StopBits, InsertMode, IndexCount };

    TSavedSettings(); // the built-in defaults

    std::int32_t index(Index which) const;
    void setIndex(Index which, std::int32_t value);

    // The synchronisation text: at most the record's two characters count.
    QString syncText() const;
    // Keeps the first two characters; the character bytes beyond the new length
    // keep what they held.
    void setSyncText(const QString &text);

    bool configFlag() const;
    void setConfigFlag(bool on);
    bool clockFlag() const;
    void setClockFlag(bool on);

    const std::array<std::uint8_t, Size> &bytes() const { return m_bytes; }
    std::array<std::uint8_t, Size> &bytes() { return m_bytes; }

private:
    std::array<std::uint8_t, Size> m_bytes{};
};

// The name of the settings file, relative to the working directory.
inline constexpr const char *SettingsFileName = "wconfig.cfg";

// Fills `settings` from the file as far as the file allows: the bytes a read
// delivers replace the start of the record. A plain file that can be read is
// read, also one the user may not write (a link to one is read through);
// nothing else of that name is opened. Never reports a failure; returns
// whether a file was read.
bool LoadSettings(TSavedSettings &settings);

// Writes the whole record, exactly 44 bytes. A new file is written beside the
// old one, synced and renamed over the name, so that a save that fails or is
// killed leaves the previous file whole; the new file keeps the permissions
// (and, where it can, the owner) of the file it replaces, and a file made anew
// gets what the umask allows. The name is never written through: a link of
// that name is replaced by a plain file and its target is not touched. A file
// that cannot be opened for reading and writing is left as it is, and so is
// anything under the name that is no plain file or link. Where no new file can
// be put in its place, a plain file of at least 44 bytes is overwritten in
// place with one write that cannot fail part-way, and synced; otherwise the
// file stays as it was. Never reports a failure.
void SaveSettings(const TSavedSettings &settings);

} // namespace orv
