#pragma once
// The window's pictures, drawn by the program itself: the Earth of the
// configuration page and the window icon.

#include <QIcon>
#include <QPixmap>

namespace orv {

QPixmap earthPicture(); // 240 x 180
QIcon windowIcon();     // 16 to 256 px square, the icon theme's sizes

} // namespace orv
