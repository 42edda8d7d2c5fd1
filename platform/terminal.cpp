#include "terminal.h"

#include "exception.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringDecoder>

#include <array>

namespace orv {

namespace {

// The character of each Windows-1250 byte, worked out once: the pane is
// written a byte at a time.
const std::array<QChar, 256> &cp1250()
{
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t;
        QStringDecoder decode("windows-1250");
        for (int i = 0; i < 256; ++i) {
            const QString c = decode(QByteArray(1, char(i)));
            t[std::size_t(i)] = c.size() == 1 ? c.at(0) : QChar(QChar::ReplacementCharacter);
        }
        return t;
    }();
    return table;
}

} // namespace

Terminal::Terminal(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setPageSize(m_rows, m_columns);
}

void Terminal::setPageSize(int rows, int columns)
{
    m_rows = rows;
    m_columns = columns;
    m_page = QVector<QString>(m_rows, QString(m_columns, QLatin1Char(' ')));
    m_row = m_column = 0;
}

void Terminal::write(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_capture.isOpen()) {
        m_capture.write(bytes);
        m_capture.flush();
    }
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
            m_page[m_row][m_column] = cp1250()[b];
            ++m_column;
        }
    }
    update();
}

void Terminal::paintNow()
{
    repaint();
}

void Terminal::clear()
{
    for (auto &row : m_page)
        row.fill(QLatin1Char(' '));
    m_row = m_column = 0;
    update();
}

QStringList Terminal::rows() const
{
    QStringList list;
    for (const auto &row : m_page) {
        QString r = row;
        while (r.endsWith(QLatin1Char(' ')))
            r.chop(1);
        list << r;
    }
    return list;
}

QStringList Terminal::visibleRows() const
{
    return rows().mid(firstVisibleRow(), visibleRowCount());
}

void Terminal::setCaptureFile(const QString &name)
{
    m_captureName = name.left(255);
    if (m_capture.isOpen()) {
        m_capture.close();
        openCapture();
    }
}

void Terminal::setCapture(bool on)
{
    if (on == m_capture.isOpen())
        return;
    if (on)
        openCapture();
    else
        m_capture.close();
}

void Terminal::openCapture()
{
    m_capture.setFileName(m_captureName);
    if (!m_capture.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("Soubor %1 nelze vytvořit: %2").arg(m_captureName, m_capture.errorString()));
}

void Terminal::newLine()
{
    if (m_row + 1 < m_rows) {
        ++m_row;
        return;
    }
    m_page.removeFirst();
    m_page.append(QString(m_columns, QLatin1Char(' ')));
}

int Terminal::visibleRowCount() const
{
    return std::max(1, contentsRect().height() / m_cellHeight);
}

int Terminal::firstVisibleRow() const
{
    return std::clamp(m_row - visibleRowCount() + 1, 0, m_rows - 1);
}

void Terminal::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.fillRect(area, palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());
    painter.setClipRect(area);
    const QFontMetrics metrics(font());
    const int first = firstVisibleRow();
    const int count = visibleRowCount();
    for (int i = 0; i < count && first + i < m_rows; ++i) {
        const QString text = m_page.at(first + i).left(m_columns);
        painter.drawText(area.left() + 2, area.top() + i * m_cellHeight + metrics.ascent(), text);
    }
}

} // namespace orv
