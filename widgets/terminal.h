#pragma once
// The terminal pane: shows the bytes the program writes into it as a terminal
// does.
//
// The text is a buffer of rows by columns (200 by 80 on the window). Its last
// rows in use form the page (25 rows) on which the cursor moves: CR returns to
// the start of the row, LF goes down one row, and at the foot of the page the
// page moves down one row, its top row going into the rows above it. When the
// buffer is full its oldest row is dropped. Every other byte takes one cell and
// shows as its Windows-1250 character; a row wraps after its last column.
//
// The widget shows as many rows of the page as fit, scrolling them so that the
// row being written stays in view, and as many columns as it is told to show.
// There are no scroll bars and no way back to rows that left the view.

#include <QByteArray>
#include <QFrame>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

namespace orv {

// A change of the text in view as screen readers are told of it: at position,
// removed is replaced by inserted.
struct ViewTextChange {
    int position = 0;
    QString removed;
    QString inserted;
};

// The changes that turn the text in view before into now, each view given with
// the number of its first row counted over all rows ever written: the rows
// that scrolled away at the top first, then the one stretch that differs.
QList<ViewTextChange> viewTextChanges(QString before, qint64 beforeTop, const QString &now, qint64 nowTop);

class Terminal : public QFrame {
    Q_OBJECT
public:
    explicit Terminal(QWidget *parent = nullptr);

    // Rows and columns of the buffer and the rows of the page; blanks it all.
    void setBufferSize(int rows, int columns, int pageRows);
    void setDisplayColumns(int columns);
    void setCellHeight(int pixels);
    int displayColumns() const { return m_displayColumns; }
    int cellHeight() const { return m_cellHeight; }

    // Shows bytes at the cursor.
    void write(const QByteArray &bytes);
    // Paints the rows changed since the last paint, at once.
    void paintNow();
    // What the page showed moves up out of view; the view is blank and writing
    // starts again at the top left.
    void clear();

    // Every row of the buffer in use, oldest first, blanks at the end of each
    // row removed.
    QStringList rows() const;
    // The rows in view, as far as the shown columns reach, blanks at the end of
    // each row removed.
    QStringList visibleRows() const;
    // The rows in view as one text, rows ended by LF and the empty rows at the
    // foot left out: what a screen reader reads.
    QString visibleText() const;
    // The cursor: row within the page and column.
    int cursorRow() const { return m_row; }
    int cursorColumn() const { return m_column; }
    // Which rows of the page are in view, and the first of them counted over
    // all rows ever written.
    int firstVisiblePageRow() const { return m_viewTop; }
    qint64 firstVisibleLine() const { return m_scrolledAway + (m_used - m_pageRows) + m_viewTop; }
    int visibleRowCount() const;
    // The widget area that shows a row of the page (empty if out of view).
    QRect pageRowRect(int pageRow) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString &bufferRow(int pageRow);
    const QString &bufferRow(int pageRow) const;
    void newLine();
    void moveView();
    void markRow(int pageRow);
    void markAll();
    void notifyText();

    int m_bufferRows = 200;
    int m_columns = 80;
    int m_pageRows = 25;
    int m_displayColumns = 80;
    int m_cellHeight = 14;

    // The buffer is a ring: m_first is the slot of the oldest row, m_used the
    // rows in use (at least a page), so a scroll moves no text.
    QVector<QString> m_buffer;
    int m_first = 0;
    int m_used = 0;
    qint64 m_scrolledAway = 0; // rows dropped from the top since the start

    int m_row = 0; // cursor row within the page
    int m_column = 0;
    int m_viewTop = 0; // first page row in view

    // The part of the widget to paint at the next paintNow().
    QRect m_pending;

    // What a screen reader was last told: the text in view and where the view
    // stood, counted over all rows ever written (-1 while not known).
    QString m_readText;
    qint64 m_readTop = -1;
};

} // namespace orv
