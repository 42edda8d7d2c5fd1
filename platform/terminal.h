#pragma once
// The terminal pane: shows the bytes the program writes into it as a terminal
// does (CR back to the start of the row, LF down one row, scrolling at the foot
// of the page) and can capture everything written into a file.
//
// The text is kept as a page of rows by columns; the widget shows as many rows
// as fit, keeping the row being written in view. Bytes are Windows-1250 text.

#include <QByteArray>
#include <QFile>
#include <QFrame>
#include <QVector>

namespace orv {

class Terminal : public QFrame {
    Q_OBJECT
public:
    explicit Terminal(QWidget *parent = nullptr);

    void setPageSize(int rows, int columns);
    void setDisplayColumns(int columns) { m_displayColumns = columns; }
    void setCellHeight(int pixels) { m_cellHeight = pixels; }

    // Writes bytes at the cursor; with capture on they go into the capture file.
    void write(const QByteArray &bytes);
    // Paints what was written at once.
    void paintNow();
    // Blanks the page and starts again at the top left.
    void clear();

    // The rows of the page as text, blanks at the end of each row removed.
    QStringList rows() const;
    // The rows currently in view.
    QStringList visibleRows() const;

    // Capture: the file name (at most 255 characters) and the mode. Switching
    // capture on creates the file, or empties it; a new name while capture is
    // on closes the old file and starts the new one. A file that cannot be
    // created raises orv::Exception and leaves capture off.
    QString captureFile() const { return m_captureName; }
    void setCaptureFile(const QString &name);
    bool capture() const { return m_capture.isOpen(); }
    void setCapture(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void newLine();
    int firstVisibleRow() const;
    int visibleRowCount() const;
    void openCapture();

    int m_rows = 25;
    int m_columns = 80;
    int m_displayColumns = 80;
    int m_cellHeight = 14;
    QVector<QString> m_page;
    int m_row = 0;
    int m_column = 0;
    QString m_captureName;
    QFile m_capture;
};

} // namespace orv
