#pragma once
// The terminal pane: paints the screen model (models/screenmodel.h) that the
// bytes written into it make, and tells screen readers what changed in view.
//
// The pane shows as many rows of the page as fit, scrolling them so that the
// row being written stays in view, and as many columns as it is told to show.
// There are no scroll bars and no way back to rows that left the view.

#include "models/screenmodel.h"

#include <QByteArray>
#include <QFrame>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace orv {

class Terminal : public QFrame {
    Q_OBJECT
public:
    explicit Terminal(QWidget *parent = nullptr);

    // Rows and columns of the buffer and the rows of the page; blanks it all.
    void setBufferSize(int rows, int columns, int pageRows);
    void setDisplayColumns(int columns);
    void setCellHeight(int pixels);
    int displayColumns() const { return m_model.displayColumns(); }
    int cellHeight() const { return m_cellHeight; }

    // Shows bytes at the cursor.
    void write(const QByteArray &bytes);
    // Paints the rows changed since the last paint, at once.
    void paintNow();
    // What the page showed moves up out of view; the view is blank and writing
    // starts again at the top left.
    void clear();

    // The text the pane shows: every row of the buffer, the cursor, the page.
    const ScreenModel &model() const { return m_model; }
    // How many rows of the page fit in the pane, and those rows as the model
    // has them (ScreenModel::visibleRows(), visibleText()).
    int visibleRowCount() const;
    QStringList visibleRows() const { return m_model.visibleRows(visibleRowCount()); }
    QString visibleText() const { return m_model.visibleText(visibleRowCount()); }
    // The widget area that shows a row of the page (empty if out of view).
    QRect pageRowRect(int pageRow) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The rows in view follow the widget's height, which changes without a
    // resize event while the widget is hidden: the model is told before each
    // change of the text.
    void fitView();
    void moveView();
    // The rows in view, as far down as whole rows fit.
    QRect rowsRect() const;
    // Marks for painting what the model says changed, after moving up what
    // stays in view when the view scrolled.
    void markChanges();
    void scrollRows(int rows);
    void markRow(int pageRow);
    void markAll();
    void notifyText();
    // Draws a row's text with its left end of the base line at `origin`.
    void drawRow(QPainter &painter, const QPointF &origin, const QString &text);

    ScreenModel m_model;
    int m_cellHeight = 14;

    // The part of the widget to paint at the next paintNow().
    QRect m_pending;
    // The pane's font as glyphs, made when first drawn with (drawRow()).
    std::optional<QRawFont> m_glyphs;

    // What a screen reader was last told: the text in view and where the view
    // stood, counted over all rows ever written (-1 while not known).
    QString m_readText;
    qint64 m_readTop = -1;
};

} // namespace orv
