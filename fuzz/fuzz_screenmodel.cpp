// Fuzzes the terminal pane's screen model: whatever bytes an emptying or a
// fill shows, in any size of buffer, page and view, with clearing and views
// of other heights in between. No application object: the model is Qt Core
// alone.
//
// Input: four bytes for the buffer's rows and columns, the page's rows and
// the shown columns; then steps, each a length byte followed by that many
// bytes to write, 0 for clearing, or 255 followed by a byte for the rows of
// the view.
//
// Promises checked, after every step, against a plain list of rows kept
// beside the model: the rows in use and the cursor are the same; the view
// lies within the page and shows the cursor's row, each row as far as the
// shown columns reach; what the model says changed covers every row in view
// whose text changed (or the view moved, and everything is said to have
// changed); and a screen reader that applies the changes it is told of to
// the text it had reads the text in view.

#include "check.h"
#include "models/screenmodel.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Every byte's character, worked out on its own: the control characters'
// pictures, the code page's letters, the replacement character where the
// code page has none.
QChar shown(unsigned char b)
{
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t;
        for (int i = 0; i < 256; ++i) {
            QStringDecoder decode("windows-1250");
            const QString c = decode(QByteArray(1, char(i)));
            t[std::size_t(i)] = i < 32 ? QChar(0x2400 + i)
                                : i == 0x7f ? QChar(0x2421)
                                : c.size() == 1 ? c.at(0)
                                               : QChar(QChar::ReplacementCharacter);
        }
        return t;
    }();
    return table[b];
}

QString trimmed(const QString &row)
{
    qsizetype end = row.size();
    while (end > 0 && row.at(end - 1) == QLatin1Char(' '))
        --end;
    return row.left(end);
}

// The rows as a list that grows at the foot and drops its oldest row, with
// the page at its end.
struct Reference {
    Reference(int bufferRows, int columns, int pageRows)
        : bufferRows(bufferRows), columns(columns), pageRows(pageRows), rows(pageRows, blank())
    {
    }
    QString blank() const { return QString(columns, QLatin1Char(' ')); }
    QString &pageRow(int r) { return rows[rows.size() - pageRows + r]; }
    void newLine()
    {
        if (row + 1 < pageRows) {
            ++row;
            return;
        }
        rows.append(blank());
        if (rows.size() > bufferRows) {
            rows.removeFirst();
            ++dropped;
        }
    }
    void write(const QByteArray &bytes)
    {
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b == '\r') {
                column = 0;
            } else if (b == '\n') {
                newLine();
            } else {
                if (column >= columns) {
                    column = 0;
                    newLine();
                }
                pageRow(row)[column++] = shown(b);
            }
        }
    }
    void clear()
    {
        int lastUsed = -1;
        for (int r = 0; r < pageRows; ++r)
            if (!trimmed(pageRow(r)).isEmpty())
                lastUsed = r;
        row = pageRows - 1;
        for (int i = 0; i <= lastUsed; ++i)
            newLine();
        row = column = 0;
    }

    int bufferRows;
    int columns;
    int pageRows;
    QStringList rows;
    int row = 0;
    int column = 0;
    qint64 dropped = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString input = QString::fromLatin1(bytes.toHex(' '));

    const int bufferRows = 1 + data[0] % 40;
    const int columns = 1 + data[1] % 100;
    const int pageRows = 1 + data[2] % bufferRows;
    orv::ScreenModel screen;
    screen.setBufferSize(bufferRows, columns, pageRows);
    screen.setDisplayColumns(1 + data[3] % 100);
    screen.setViewRows(pageRows);
    screen.moveView();
    Reference reference(bufferRows, columns, pageRows);

    screen.takeChanges();
    QStringList painted = screen.visibleRows();
    qint64 paintedLine = screen.firstVisibleLine();
    int paintedView = screen.viewRows();
    QString heard = screen.visibleText();
    qint64 heardTop = screen.firstVisibleLine();

    for (std::size_t at = 4; at < size;) {
        const std::uint8_t step = data[at++];
        if (step == 0) {
            screen.clear();
            reference.clear();
        } else if (step == 255) {
            if (at < size)
                screen.setViewRows(1 + data[at++] % 30);
            screen.moveView();
        } else {
            const QByteArray written = bytes.mid(qsizetype(at), step);
            at += std::size_t(written.size());
            screen.write(written);
            reference.write(written);
        }

        // The text and the cursor.
        QStringList rows;
        for (const QString &row : std::as_const(reference.rows))
            rows << trimmed(row);
        FUZZ_CHECK(screen.rows() == rows, input);
        FUZZ_CHECK(screen.cursorRow() == reference.row && screen.cursorColumn() == reference.column, input);

        // The view.
        const int top = screen.firstVisiblePageRow();
        const int view = screen.viewRows();
        FUZZ_CHECK(view >= 1 && view <= pageRows && top >= 0 && top + view <= pageRows, input);
        FUZZ_CHECK(screen.cursorRow() >= top && screen.cursorRow() < top + view, input);
        FUZZ_CHECK(screen.firstVisibleLine() == reference.dropped + (reference.rows.size() - pageRows) + top, input);
        const QStringList visible = screen.visibleRows();
        FUZZ_CHECK(visible.size() == view, input);
        for (int line = 0; line < view; ++line)
            FUZZ_CHECK(visible.at(line) == trimmed(reference.pageRow(top + line).left(screen.displayColumns())), input);

        // What the next paint covers: what stays in view moved up by the
        // scroll, and every row that shows other text than it did then (or
        // came in at the foot) named.
        const orv::ScreenChanges changes = screen.takeChanges();
        const qint64 line = screen.firstVisibleLine();
        if (!changes.all) {
            FUZZ_CHECK(view == paintedView && changes.scrolled == line - paintedLine, input);
            FUZZ_CHECK(changes.scrolled >= 0 && changes.scrolled < view, input);
            for (int at = 0; at < view; ++at) {
                if (changes.rows.contains(top + at))
                    continue;
                FUZZ_CHECK(at + changes.scrolled < view, input);
                FUZZ_CHECK(visible.at(at) == painted.at(at + changes.scrolled), input);
            }
            for (int pageRow : changes.rows)
                FUZZ_CHECK(pageRow >= top && pageRow < top + view, input);
        }
        painted = visible;
        paintedLine = line;
        paintedView = view;

        // What a screen reader hears.
        const QString text = screen.visibleText();
        for (const orv::ViewTextChange &c : orv::viewTextChanges(heard, heardTop, text, screen.firstVisibleLine())) {
            FUZZ_CHECK(c.position >= 0 && heard.mid(c.position, c.removed.size()) == c.removed, input);
            heard.replace(c.position, c.removed.size(), c.inserted);
        }
        FUZZ_CHECK(heard == text, input);
        heardTop = screen.firstVisibleLine();
    }
    return 0;
}
