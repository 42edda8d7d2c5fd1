#include "widgets/terminal.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>

namespace orv {

Terminal::Terminal(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::NoFocus);
    setBufferSize(m_model.bufferRows(), m_model.columns(), m_model.pageRows());
}

void Terminal::setBufferSize(int rows, int columns, int pageRows)
{
    m_model.setBufferSize(rows, columns, pageRows);
    m_model.takeChanges();
    m_readTop = -1;
    m_readText.clear();
    markAll();
}

void Terminal::setDisplayColumns(int columns)
{
    m_model.setDisplayColumns(columns);
    m_model.takeChanges();
    markAll();
}

void Terminal::setCellHeight(int pixels)
{
    m_cellHeight = std::max(1, pixels);
    moveView();
    markAll();
}

int Terminal::visibleRowCount() const
{
    return std::clamp(contentsRect().height() / m_cellHeight, 1, m_model.pageRows());
}

void Terminal::fitView()
{
    m_model.setViewRows(visibleRowCount());
}

void Terminal::moveView()
{
    fitView();
    m_model.moveView();
    markChanges();
}

void Terminal::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    fitView();
    m_model.write(bytes);
    markChanges();
    notifyText();
}

void Terminal::clear()
{
    fitView();
    m_model.clear();
    markChanges();
    notifyText();
}

QRect Terminal::pageRowRect(int pageRow) const
{
    const int line = pageRow - m_model.firstVisiblePageRow();
    if (line < 0 || line >= visibleRowCount())
        return {};
    const QRect area = contentsRect();
    return QRect(area.left(), area.top() + line * m_cellHeight, area.width(), m_cellHeight);
}

void Terminal::markChanges()
{
    const ScreenChanges changes = m_model.takeChanges();
    if (changes.all) {
        markAll();
        return;
    }
    for (int pageRow : changes.rows)
        markRow(pageRow);
}

void Terminal::markRow(int pageRow)
{
    const QRect row = pageRowRect(pageRow);
    if (row.isEmpty() || m_pending.contains(row))
        return;
    m_pending |= row;
    update(row);
}

void Terminal::markAll()
{
    const QRect area = contentsRect();
    const bool marked = m_pending == area;
    m_pending = area;
    if (!marked)
        update(area);
}

void Terminal::paintNow()
{
    if (m_pending.isEmpty())
        return;
    repaint(m_pending);
    m_pending = {};
}

void Terminal::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    moveView();
    markAll();
}

void Terminal::paintEvent(QPaintEvent *event)
{
    if ((QRegion(m_pending & contentsRect()) - event->region()).isEmpty())
        m_pending = {};
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setClipRect(area);
    painter.fillRect(event->rect() & area, palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics = fontMetrics();
    const int baseline = (m_cellHeight - metrics.height()) / 2 + metrics.ascent();
    const int shown = visibleRowCount();
    for (int line = 0; line < shown; ++line) {
        const int pageRow = m_model.firstVisiblePageRow() + line;
        const QRect row = pageRowRect(pageRow);
        if (!event->region().intersects(row))
            continue;
        const QString text = m_model.pageRowText(pageRow);
        if (!text.isEmpty())
            painter.drawText(row.left() + 2, row.top() + baseline, text);
    }
}

// Nothing is worked out while no screen reader listens; when one comes, the
// text it finds then is taken as known.
void Terminal::notifyText()
{
    const qint64 top = m_model.firstVisibleLine();
    if (!QAccessible::isActive()) {
        m_readTop = -1;
        return;
    }
    const QString now = visibleText();
    if (m_readTop >= 0) {
        for (const ViewTextChange &change : viewTextChanges(m_readText, m_readTop, now, top)) {
            if (change.removed.isEmpty()) {
                QAccessibleTextInsertEvent event(this, change.position, change.inserted);
                QAccessible::updateAccessibility(&event);
            } else if (change.inserted.isEmpty()) {
                QAccessibleTextRemoveEvent event(this, change.position, change.removed);
                QAccessible::updateAccessibility(&event);
            } else {
                QAccessibleTextUpdateEvent event(this, change.position, change.removed, change.inserted);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
    m_readText = now;
    m_readTop = top;
}

} // namespace orv
