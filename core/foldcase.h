#pragma once
// How received bytes compare when case does not matter: the device's answers
// and the patterns of data triggers. Only the ASCII letters a to z fold;
// every other byte, the accented letters of Windows-1250 among them, compares
// as it is.

namespace orv {

constexpr char foldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace orv
