#pragma once
// The window's style: Fusion, but for two frames that the first paint of the
// window spends most of its time on, drawn here so that they look the same.
//
//  - A group box: Fusion draws its frame from a picture of its own
//    (fusion_groupbox.png), and reading a picture brings in every image format
//    plugin of the system (GIF, ICO, JPEG and the JPEG library), for a window
//    that shows no image file. Here it is the picture's frame line for line:
//    an outline of grey at a fifth of its strength with softened corners, a
//    fainter line inside it and the faintest shade within, placed as Fusion
//    places it under the title; the softened corners differ from the
//    picture's by a few levels of grey.
//  - The tab pages' frame: Fusion's own, drawn small and then at its size.
//
// Both are laid over what is behind them and set pixel by pixel, none
// blended: Qt blends a translucent line more than about a hundred pixels
// long on a pool of threads, which it starts for the first one and wakes
// for each, and the ten frames of the configuration page cost the first
// paint more than a millisecond that way. What is behind a frame is taken
// from the frames around it (the window's colour, a tab page's ground, the
// shade within a group box), not read from what was painted, so a widget
// behind it that filled a colour of its own would not be seen through it;
// the window has none.

#include <QHash>
#include <QImage>
#include <QProxyStyle>

namespace orv {

class WindowStyle : public QProxyStyle {
public:
    WindowStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    static constexpr int TabFrameSize = 12, TabFrameMargin = 4;
    QImage smallTabFrame(const QStyleOption *option, const QWidget *widget, const QColor &ground) const;
    QColor groundBehind(const QWidget *widget, const QStyleOption *option) const;
    // The small group box over a ground, drawn once for each ground; the
    // ground within a tab page, worked out once for each palette and ground:
    // the configuration page paints ten frames.
    const QImage &groupBoxOver(const QColor &ground) const;
    mutable QHash<QRgb, QImage> m_groupBoxes;
    mutable QHash<std::pair<qint64, QRgb>, QRgb> m_tabGrounds;
};

} // namespace orv
