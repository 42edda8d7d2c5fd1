#include "models/screenmodel.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <utility>

namespace orv {

namespace {

// The character of each Windows-1250 byte, worked out once: the pane is
// written a byte at a time. Control bytes and the bytes the code page leaves
// undefined still take their cell; they show as the Unicode pictures of the
// control characters or as the replacement character.
const std::array<QChar, 256> &cp1250()
{
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t;
        QStringDecoder decode("windows-1250");
        for (int i = 0; i < 256; ++i) {
            const QString c = decode(QByteArray(1, char(i)));
            t[std::size_t(i)] = c.size() == 1 ? c.at(0) : QChar(QChar::ReplacementCharacter);
        }
        for (int i = 0; i < 32; ++i)
            t[std::size_t(i)] = QChar(0x2400 + i);
        t[0x7f] = QChar(0x2421);
        return t;
    }();
    return table;
}

QString trimmedRight(QStringView row)
{
    qsizetype end = row.size();
    while (end > 0 && row.at(end - 1) == QLatin1Char(' '))
        --end;
    return row.left(end).toString();
}

} // namespace

ScreenModel::ScreenModel()
{
    setBufferSize(m_bufferRows, m_columns, m_pageRows);
}

void ScreenModel::setBufferSize(int rows, int columns, int pageRows)
{
    m_columns = std::max(1, columns);
    m_bufferRows = std::max(1, rows);
    m_pageRows = std::clamp(pageRows, 1, m_bufferRows);
    m_viewRows = std::clamp(m_viewRows, 1, m_pageRows);
    m_buffer = QVector<QString>(m_bufferRows, QString(m_columns, QLatin1Char(' ')));
    m_first = 0;
    m_used = m_pageRows;
    m_scrolledAway = 0;
    m_row = m_column = m_viewTop = 0;
    markAll();
}

void ScreenModel::setViewRows(int rows)
{
    const int viewRows = std::clamp(rows, 1, m_pageRows);
    if (viewRows == m_viewRows)
        return;
    m_viewRows = viewRows;
    markAll();
}

void ScreenModel::setDisplayColumns(int columns)
{
    m_displayColumns = std::max(1, columns);
    markAll();
}

QString &ScreenModel::bufferRow(int pageRow)
{
    return m_buffer[(m_first + m_used - m_pageRows + pageRow) % m_bufferRows];
}

const QString &ScreenModel::bufferRow(int pageRow) const
{
    return m_buffer.at((m_first + m_used - m_pageRows + pageRow) % m_bufferRows);
}

void ScreenModel::write(const QByteArray &bytes)
{
    const auto &chars = cp1250();
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b == '\r') {
            m_column = 0;
        } else if (b == '\n') {
            newLine();
        } else {
            if (m_column >= m_columns) {
                m_column = 0;
                newLine();
            }
            QChar *cell = bufferRow(m_row).data() + m_column;
            if (*cell != chars[b]) {
                *cell = chars[b];
                markRow(m_row);
            }
            ++m_column;
        }
    }
}

void ScreenModel::newLine()
{
    if (m_row + 1 < m_pageRows) {
        ++m_row;
        moveView();
        return;
    }
    // The page moves down one row over the buffer; the buffer drops its oldest
    // row when it is full.
    if (m_used < m_bufferRows) {
        ++m_used;
    } else {
        m_first = (m_first + 1) % m_bufferRows;
        ++m_scrolledAway;
        bufferRow(m_pageRows - 1).fill(QLatin1Char(' '));
    }
}

void ScreenModel::clear()
{
    int lastUsed = -1;
    for (int r = m_pageRows - 1; r >= 0 && lastUsed < 0; --r) {
        if (!trimmedRight(bufferRow(r)).isEmpty())
            lastUsed = r;
    }
    // The page moves down past its last written row, so that what it showed
    // stays above it in the buffer and the rows now in view are blank.
    m_row = m_pageRows - 1;
    for (int i = 0; i <= lastUsed; ++i)
        newLine();
    m_row = m_column = m_viewTop = 0;
    markAll();
}

void ScreenModel::moveView()
{
    int top = std::clamp(m_viewTop, 0, m_pageRows - m_viewRows);
    if (m_row < top)
        top = m_row;
    else if (m_row >= top + m_viewRows)
        top = m_row - m_viewRows + 1;
    // A view that moved is a scroll, found when the changes are taken.
    m_viewTop = top;
}

// Only rows in view count, and a row once while it is written to; once the
// whole view has changed, no row adds to it. Rows that left the view at the
// top are let go, so that the list stays as short as the view.
void ScreenModel::markRow(int pageRow)
{
    const int inView = pageRow - m_viewTop;
    if (m_changedAll || inView < 0 || inView >= m_viewRows)
        return;
    const qint64 line = pageTopLine() + pageRow;
    if (!m_changedLines.isEmpty() && m_changedLines.constLast() == line)
        return;
    if (m_changedLines.size() >= 2 * m_viewRows) {
        const qint64 top = firstVisibleLine();
        m_changedLines.removeIf([top](qint64 l) { return l < top; });
    }
    m_changedLines.append(line);
}

void ScreenModel::markAll()
{
    m_changedAll = true;
    m_changedLines.clear();
}

ScreenChanges ScreenModel::takeChanges()
{
    ScreenChanges changes;
    const qint64 top = firstVisibleLine();
    const qint64 moved = top - m_takenTop;
    if (m_changedAll || m_viewRows != m_takenViewRows || moved < 0 || moved >= m_viewRows) {
        changes.all = true;
    } else {
        // What stays in view moved up with the scroll; the rows that came in
        // at the foot are new to the view, whatever they hold.
        changes.scrolled = int(moved);
        const int kept = m_viewRows - changes.scrolled;
        for (const qint64 line : std::as_const(m_changedLines)) {
            const qint64 inView = line - top;
            if (inView >= 0 && inView < kept && !changes.rows.contains(m_viewTop + int(inView)))
                changes.rows.append(m_viewTop + int(inView));
        }
        for (int inView = kept; inView < m_viewRows && m_viewTop + inView < m_pageRows; ++inView)
            changes.rows.append(m_viewTop + inView);
    }
    m_changedAll = false;
    m_changedLines.clear();
    m_takenTop = top;
    m_takenViewRows = m_viewRows;
    return changes;
}

QStringList ScreenModel::rows() const
{
    QStringList list;
    list.reserve(m_used);
    for (int i = 0; i < m_used; ++i)
        list << trimmedRight(m_buffer.at((m_first + i) % m_bufferRows));
    return list;
}

QString ScreenModel::pageRowText(int pageRow) const
{
    return trimmedRight(QStringView(bufferRow(pageRow)).left(m_displayColumns));
}

QStringList ScreenModel::visibleRows(int viewRows) const
{
    QStringList list;
    const int shown = std::clamp(viewRows, 1, m_pageRows);
    for (int line = 0; line < shown && m_viewTop + line < m_pageRows; ++line)
        list << pageRowText(m_viewTop + line);
    return list;
}

QString ScreenModel::visibleText(int viewRows) const
{
    QStringList list = visibleRows(viewRows);
    while (!list.isEmpty() && list.constLast().isEmpty())
        list.removeLast();
    return list.join(QLatin1Char('\n'));
}

QList<ViewTextChange> viewTextChanges(QString before, qint64 beforeTop, const QString &now, qint64 nowTop)
{
    QList<ViewTextChange> changes;
    // Rows that left at the top are removed as such, so that a reader hears of
    // the row that came in, not of the whole view again.
    if (nowTop > beforeTop) {
        qsizetype cut = 0;
        for (qint64 n = 0; n < nowTop - beforeTop && cut < before.size(); ++n) {
            const qsizetype end = before.indexOf(QLatin1Char('\n'), cut);
            cut = end < 0 ? before.size() : end + 1;
        }
        if (cut > 0) {
            changes.append({0, before.left(cut), QString()});
            before.remove(0, cut);
        }
    }
    if (before == now)
        return changes;
    qsizetype head = 0;
    const qsizetype shorter = std::min(before.size(), now.size());
    while (head < shorter && before.at(head) == now.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && before.at(before.size() - 1 - tail) == now.at(now.size() - 1 - tail))
        ++tail;
    changes.append({int(head), before.mid(head, before.size() - head - tail), now.mid(head, now.size() - head - tail)});
    return changes;
}

} // namespace orv
