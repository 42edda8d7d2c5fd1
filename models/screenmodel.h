#pragma once
// The text of the terminal pane, without the pane: what the bytes written into
// it make of the screen, and what of it is in view.
//
// The text is a buffer of rows by columns (200 by 80 on the window). Its last
// rows in use form the page (25 rows) on which the cursor moves: CR returns to
// the start of the row, LF goes down one row, and at the foot of the page the
// page moves down one row, its top row going into the rows above it. When the
// buffer is full its oldest row is dropped. Every other byte takes one cell and
// shows as its Windows-1250 character; a row wraps after its last column.
//
// The view shows a number of rows of the page, as many as the widget on top
// has room for, scrolled so that the row being written stays in view, and as
// many columns as it is told to show. There is no way back to rows that left
// the view.
//
// The model also keeps what changed since the changes were last taken, so that
// the widget on top paints those rows and no others: a view that moved down by
// fewer rows than it shows is a scroll of what it showed, and only the rows
// that came in at its foot and the rows whose text changed are painted anew.

#include <QByteArray>
#include <QList>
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

// What changed in view since the changes were last taken: everything; or the
// view moved down by `scrolled` rows (fewer than it shows), what it showed
// moving up with it, and then the page rows given have to be painted: those
// that came in at the foot with the scroll and those whose text changed, each
// once.
struct ScreenChanges {
    bool all = false;
    int scrolled = 0;
    QList<int> rows;
    bool isEmpty() const { return !all && scrolled == 0 && rows.isEmpty(); }
};

class ScreenModel {
public:
    ScreenModel();

    // Rows and columns of the buffer and the rows of the page; blanks it all.
    void setBufferSize(int rows, int columns, int pageRows);
    int bufferRows() const { return m_bufferRows; }
    int columns() const { return m_columns; }
    int pageRows() const { return m_pageRows; }

    // The view: how many rows of the page it shows (at least one, at most the
    // page) and how many columns. A new number of rows moves the view only at
    // the next line feed or moveView(), as the widget on top gives it whenever
    // it might have changed.
    void setViewRows(int rows);
    int viewRows() const { return m_viewRows; }
    void setDisplayColumns(int columns);
    int displayColumns() const { return m_displayColumns; }
    // Scrolls the view so that it lies within the page and shows the row being
    // written.
    void moveView();

    // Writes bytes at the cursor.
    void write(const QByteArray &bytes);
    // What the page showed moves up out of view; the view is blank and writing
    // starts again at the top left.
    void clear();

    // Every row of the buffer in use, oldest first, blanks at the end of each
    // row removed.
    QStringList rows() const;
    // A row of the page as far as the shown columns reach, blanks at its end
    // removed: what the widget paints.
    QString pageRowText(int pageRow) const;
    // The rows in view (those of a view `viewRows` high, or of this one), as
    // far as the shown columns reach, blanks at the end of each row removed.
    QStringList visibleRows(int viewRows) const;
    QStringList visibleRows() const { return visibleRows(m_viewRows); }
    // The rows in view as one text, rows ended by LF and the empty rows at the
    // foot left out: what a screen reader reads.
    QString visibleText(int viewRows) const;
    QString visibleText() const { return visibleText(m_viewRows); }
    // The cursor: row within the page and column.
    int cursorRow() const { return m_row; }
    int cursorColumn() const { return m_column; }
    // Which rows of the page are in view, and the first of them counted over
    // all rows ever written.
    int firstVisiblePageRow() const { return m_viewTop; }
    qint64 firstVisibleLine() const { return pageTopLine() + m_viewTop; }

    // What changed in view since the last call.
    ScreenChanges takeChanges();

private:
    QString &bufferRow(int pageRow);
    const QString &bufferRow(int pageRow) const;
    void newLine();
    // The first row of the page counted over all rows ever written.
    qint64 pageTopLine() const { return m_scrolledAway + (m_used - m_pageRows); }
    void markRow(int pageRow);
    void markAll();

    int m_bufferRows = 200;
    int m_columns = 80;
    int m_pageRows = 25;
    int m_viewRows = 25;
    int m_displayColumns = 80;

    // The buffer is a ring: m_first is the slot of the oldest row, m_used the
    // rows in use (at least a page), so a scroll moves no text.
    QVector<QString> m_buffer;
    int m_first = 0;
    int m_used = 0;
    qint64 m_scrolledAway = 0; // rows dropped from the top since the start

    int m_row = 0; // cursor row within the page
    int m_column = 0;
    int m_viewTop = 0; // first page row in view

    // What changed since the changes were last taken: everything, or these
    // rows, counted over all rows ever written (so that a row keeps its number
    // while the view scrolls), and the view as it was then (its first row
    // counted the same way, and its height).
    bool m_changedAll = true;
    QList<qint64> m_changedLines;
    qint64 m_takenTop = 0;
    int m_takenViewRows = 0;
};

} // namespace orv
