#include "widgets/windowstyle.h"

#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <vector>

namespace orv {

namespace {

// Fusion's room between the top of a group box and its frame, below the
// title when there is one.
constexpr int GroupBoxTopMargin = 3;

// A frame drawn small, whose edges are the same all along and whose middle is
// one colour, drawn at the size of `target`: its corners copied, each line of
// its edges and its middle filled. Every pixel is set, none blended.
void drawOpaqueFrame(QPainter *painter, const QRect &target, const QImage &small, int margin)
{
    if (target.width() < 2 * margin + 1 || target.height() < 2 * margin + 1)
        return;
    const int l = target.left(), t = target.top(), r = target.right(), b = target.bottom();
    const int w = small.width(), h = small.height();
    painter->drawImage(QPoint(l, t), small, QRect(0, 0, margin, margin));
    painter->drawImage(QPoint(r - margin + 1, t), small, QRect(w - margin, 0, margin, margin));
    painter->drawImage(QPoint(l, b - margin + 1), small, QRect(0, h - margin, margin, margin));
    painter->drawImage(QPoint(r - margin + 1, b - margin + 1), small, QRect(w - margin, h - margin, margin, margin));
    for (int k = 0; k < margin; ++k) {
        painter->fillRect(QRect(QPoint(l + margin, t + k), QPoint(r - margin, t + k)), small.pixelColor(margin, k));
        painter->fillRect(QRect(QPoint(l + margin, b - k), QPoint(r - margin, b - k)), small.pixelColor(margin, h - 1 - k));
        painter->fillRect(QRect(QPoint(l + k, t + margin), QPoint(l + k, b - margin)), small.pixelColor(k, margin));
        painter->fillRect(QRect(QPoint(r - k, t + margin), QPoint(r - k, b - margin)), small.pixelColor(w - 1 - k, margin));
    }
    painter->fillRect(QRect(QPoint(l + margin, t + margin), QPoint(r - margin, b - margin)),
                      small.pixelColor(margin, margin));
}

// A square of `ground`, for a frame to be drawn small on.
QImage groundOf(const QColor &ground, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(ground);
    return image;
}

// Fusion's group box picture, line for line, over `ground`: its first column
// and row are empty and it reaches the last; an outline, the line inside it
// and the shade within, and softened corners.
constexpr int GroupBoxSize = 13, GroupBoxMargin = 6;
QImage smallGroupBox(const QColor &ground)
{
    QImage small = groundOf(ground, GroupBoxSize);
    QPainter p(&small);
    const int e = GroupBoxSize - 1;
    const QColor outline(117, 117, 117, 50), inner(0, 0, 0, 7), shade(0, 0, 0, 3);
    p.fillRect(QRect(QPoint(3, 3), QPoint(e - 2, e - 2)), shade);
    p.fillRect(QRect(QPoint(3, 2), QPoint(e - 2, 2)), inner);
    p.fillRect(QRect(QPoint(3, e - 1), QPoint(e - 2, e - 1)), inner);
    p.fillRect(QRect(QPoint(2, 3), QPoint(2, e - 2)), inner);
    p.fillRect(QRect(QPoint(e - 1, 3), QPoint(e - 1, e - 2)), inner);
    p.fillRect(QRect(QPoint(2, 1), QPoint(e - 1, 1)), outline);
    p.fillRect(QRect(QPoint(2, e), QPoint(e - 1, e)), outline);
    p.fillRect(QRect(QPoint(1, 2), QPoint(1, e - 1)), outline);
    p.fillRect(QRect(QPoint(e, 2), QPoint(e, e - 1)), outline);
    for (const QPoint &c : {QPoint(1, 1), QPoint(e, 1), QPoint(1, e), QPoint(e, e)})
        p.fillRect(QRect(c, QSize(1, 1)), QColor(39, 39, 39, 13));
    for (const QPoint &c : {QPoint(2, 2), QPoint(e - 1, 2), QPoint(2, e - 1), QPoint(e - 1, e - 1)})
        p.fillRect(QRect(c, QSize(1, 1)), QColor(90, 90, 90, 31));
    return small;
}

} // namespace

WindowStyle::WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QImage WindowStyle::smallTabFrame(const QStyleOption *option, const QWidget *widget, const QColor &ground) const
{
    QImage small = groundOf(ground, TabFrameSize);
    QPainter p(&small);
    if (const auto *frame = qstyleoption_cast<const QStyleOptionTabWidgetFrame *>(option)) {
        QStyleOptionTabWidgetFrame tabOption = *frame;
        tabOption.rect = small.rect();
        QProxyStyle::drawPrimitive(PE_FrameTabWidget, &tabOption, &p, widget);
    } else {
        QStyleOption smallOption = *option;
        smallOption.rect = small.rect();
        QProxyStyle::drawPrimitive(PE_FrameTabWidget, &smallOption, &p, widget);
    }
    return small;
}

const QImage &WindowStyle::groupBoxOver(const QColor &ground) const
{
    auto found = m_groupBoxes.constFind(ground.rgb());
    if (found == m_groupBoxes.cend())
        found = m_groupBoxes.insert(ground.rgb(), smallGroupBox(ground));
    return *found;
}

// What is behind a group box: the window's colour, as the frames around it
// have laid it over: a tab page's ground (Fusion fills the pages' frame with
// a colour of its own), then the shade within each group box it is in.
QColor WindowStyle::groundBehind(const QWidget *widget, const QStyleOption *option) const
{
    QColor ground = option->palette.color(QPalette::Window);
    std::vector<const QWidget *> around;
    for (const QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        around.push_back(w);
    for (auto it = around.rbegin(); it != around.rend(); ++it) {
        if (const auto *pages = qobject_cast<const QTabWidget *>(*it)) {
            if (pages->tabBar()->isAncestorOf(widget))
                continue;
            const std::pair key(option->palette.cacheKey(), ground.rgb());
            auto found = m_tabGrounds.constFind(key);
            if (found == m_tabGrounds.cend()) {
                QStyleOptionTabWidgetFrame frame;
                frame.initFrom(pages);
                frame.palette = option->palette;
                found = m_tabGrounds.insert(
                    key, smallTabFrame(&frame, pages, ground).pixel(TabFrameMargin, TabFrameMargin));
            }
            ground = QColor::fromRgb(*found);
        } else if (const auto *box = qobject_cast<const QGroupBox *>(*it); box && !box->isFlat()) {
            ground = groupBoxOver(ground).pixelColor(GroupBoxMargin, GroupBoxMargin);
        }
    }
    return ground;
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    if (element == PE_FrameTabWidget) {
        // Fusion's own frame, drawn small over the window's colour, then at
        // its size.
        drawOpaqueFrame(painter, option->rect,
                        smallTabFrame(option, widget, option->palette.color(QPalette::Window)), TabFrameMargin);
        return;
    }
    if (element != PE_FrameGroupBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    const int top = box && !box->isCheckable() && box->title().isEmpty()
                        ? GroupBoxTopMargin
                        : std::max(proxy()->pixelMetric(PM_ExclusiveIndicatorHeight, option, widget),
                                   option->fontMetrics.height())
                              + GroupBoxTopMargin;
    drawOpaqueFrame(painter, option->rect.adjusted(0, top, 0, 0), groupBoxOver(groundBehind(widget, option)),
                    GroupBoxMargin);
}

} // namespace orv
