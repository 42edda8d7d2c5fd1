#include "widgets/terminal.h"

#include <QAccessible>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace orv {

Terminal::Terminal(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::NoFocus);
    // Every pixel is painted here, the frame's and the rows', so nothing under
    // the pane is painted first, and a scroll moves the painted rows instead
    // of painting them again (Qt moves only what an opaque widget shows).
    setAttribute(Qt::WA_OpaquePaintEvent);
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

QRect Terminal::rowsRect() const
{
    const QRect area = contentsRect();
    return QRect(area.left(), area.top(), area.width(), visibleRowCount() * m_cellHeight);
}

void Terminal::markChanges()
{
    const ScreenChanges changes = m_model.takeChanges();
    if (changes.all) {
        markAll();
        return;
    }
    if (changes.scrolled > 0)
        scrollRows(changes.scrolled);
    for (int pageRow : changes.rows)
        markRow(pageRow);
}

// The rows that stay in view move up as they are painted (Qt copies them in
// its image of the window and shows the copy with the next paint); what was
// to be painted of them moves with them.
void Terminal::scrollRows(int rows)
{
    const QRect area = rowsRect();
    if (m_pending.contains(area))
        return;
    const int dy = rows * m_cellHeight;
    m_pending = m_pending.translated(0, -dy) & area;
    scroll(0, -dy, area);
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
    const QRect area = contentsRect();
    QPainter painter(this);
    // The frame only where it is to be painted: a row painted alone needs none.
    if (!area.contains(event->rect())) {
        for (const QRect &part : QRegion(event->rect()) - area)
            painter.fillRect(part, palette().color(QPalette::Window));
        drawFrame(&painter);
    }
    painter.setClipRect(area);
    painter.fillRect(event->rect() & area, palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics = fontMetrics();
    const int baseline = (m_cellHeight - metrics.height()) / 2 + metrics.ascent();
    // Only the rows the paint reaches: usually the one that came in.
    const QRect reached = event->rect() & area;
    const int shown = visibleRowCount();
    const int first = std::max(0, (reached.top() - area.top()) / m_cellHeight);
    const int last = std::min(shown - 1, (reached.bottom() - area.top()) / m_cellHeight);
    for (int line = first; line <= last; ++line) {
        const QRect row(area.left(), area.top() + line * m_cellHeight, area.width(), m_cellHeight);
        if (!event->region().intersects(row))
            continue;
        const QString text = m_model.pageRowText(m_model.firstVisiblePageRow() + line);
        if (!text.isEmpty())
            drawRow(painter, QPointF(row.left() + 2, row.top() + baseline), text);
    }
}

void Terminal::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_glyphs.reset();
    QFrame::changeEvent(event);
}

// A row of the pane is text of one script in one font, whose glyphs shaping
// puts one after another, each at the sum of the advances before it. They are
// placed so here, without the text layout's itemizing and shaping, which cost
// a line more than its glyphs. A row that shaping would treat otherwise goes
// through the layout as before: a character the font has no glyph for (the
// layout draws it from another font), one that is no glyph of its own (a soft
// hyphen, a combining mark), or a painter that scales (a screen of more
// pixels than points, where the layout picks the glyphs of the scaled font).
void Terminal::drawRow(QPainter &painter, const QPointF &origin, const QString &text)
{
    if (!m_glyphs)
        m_glyphs = QRawFont::fromFont(font());
    const bool alone = std::all_of(text.begin(), text.end(), [](QChar c) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
            return false;
        default:
            return true;
        }
    });
    const QList<quint32> glyphs = alone && m_glyphs->isValid() && painter.deviceTransform().type() <= QTransform::TxTranslate
                                      ? m_glyphs->glyphIndexesForString(text)
                                      : QList<quint32>();
    if (glyphs.size() != text.size() || glyphs.contains(0)) {
        painter.drawText(origin, text);
        return;
    }
    QList<QPointF> positions = m_glyphs->advancesForGlyphIndexes(glyphs);
    QPointF at;
    for (QPointF &position : positions)
        at += std::exchange(position, at);
    QGlyphRun run;
    run.setRawFont(*m_glyphs);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(origin, run);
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
