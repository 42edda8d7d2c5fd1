#pragma once
// The window's pictures, drawn by the program itself: the Earth of the
// configuration page and the window icon.

#include <QIcon>
#include <QPixmap>

namespace orv {

QPixmap earthPicture(); // 240 x 180
QIcon windowIcon();     // 32 x 32

} // namespace orv
