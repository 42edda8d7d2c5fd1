// Fuzzes the model of the window's masked fields: fitting any text to the
// masks of "Synchro", the date field and the time field, and then editing the
// text with keys as a field does, without a field or an application.
//
// Input: a text (UTF-8) up to the first byte 0x00, set with setText(); each
// byte after it is a key: 0x01 to 0x0A are Backspace, Delete, Left, Right,
// Home, End, Shift+Left, Shift+Right, Escape (back to the text set) and a
// select-all, every other byte is typed as the Latin-1 character it stands
// for. The moves and selections are the harness's own, as a line edit makes
// them.
//
// Promises checked: the text always has the mask's shape (its length, its
// separators in place, a blank or a fitting character in every other
// position); the cursor and the selection stay within it; a refused key
// changes nothing; a fitted text fits unchanged; the dates and times the
// program writes into the fields fit unchanged.

#include "check.h"
#include "models/maskmodel.h"
#include "setup/datetext.h"

namespace {

struct Field {
    QString mask;
    QString shape; // '9' a digit or a blank, 'A' a digit, an upper-case letter or a blank, others literal
    orv::MaskModel model;
};

Field fields[3];

bool hasShape(const QString &text, const QString &shape)
{
    if (text.size() != shape.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool digit = c >= u'0' && c <= u'9';
        switch (shape[i].unicode()) {
        case u'9':
            if (!digit && c != u' ')
                return false;
            break;
        case u'A':
            if (!digit && c != u' ' && !(c.isLetter() && c.toUpper() == c))
                return false;
            break;
        default:
            if (c != shape[i])
                return false;
        }
    }
    return true;
}

// The field around the model: the cursor, the end of a selection that Shift
// moves (the anchor stays), and the text Escape goes back to.
struct Editor {
    orv::MaskModel &model;
    QString entry;
    int anchor = 0;
    int caret = 0;

    void moveTo(int position, bool extend)
    {
        caret = qBound(0, position, int(model.text().size()));
        if (!extend)
            anchor = caret;
        model.select(anchor, caret);
    }

    void settle()
    {
        anchor = caret = model.cursor();
    }

    void key(std::uint8_t b, const QString &input)
    {
        const bool selected = model.hasSelection();
        switch (b) {
        case 0x01: model.eraseBackward(); settle(); break;
        case 0x02: model.eraseForward(); settle(); break;
        case 0x03: moveTo(selected ? model.selectionStart() : caret - 1, false); break;
        case 0x04: moveTo(selected ? model.selectionEnd() : caret + 1, false); break;
        case 0x05: moveTo(0, false); break;
        case 0x06: moveTo(int(model.text().size()), false); break;
        case 0x07: moveTo(caret - 1, true); break;
        case 0x08: moveTo(caret + 1, true); break;
        case 0x09: model.setText(entry); settle(); break;
        case 0x0A: anchor = 0; moveTo(int(model.text().size()), true); break;
        default: {
            const QString text = model.text();
            const int start = model.selectionStart();
            const int end = model.selectionEnd();
            const int cursor = model.cursor();
            if (model.type(QChar::fromLatin1(char(b)))) {
                settle();
            } else {
                FUZZ_CHECK(model.text() == text && model.selectionStart() == start
                               && model.selectionEnd() == end && model.cursor() == cursor,
                           input);
            }
        }
        }
        const int size = int(model.text().size());
        FUZZ_CHECK(0 <= model.selectionStart() && model.selectionStart() <= model.selectionEnd()
                       && model.selectionEnd() <= size && 0 <= model.cursor() && model.cursor() <= size,
                   input);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    orv::formatSettings() = orv::programFormats(); // the main window's formats
    const orv::MaskSeparators separators{orv::formatSettings().dateSeparator, orv::formatSettings().timeSeparator};
    fields[0].mask = QStringLiteral("0>A;1; ");
    fields[0].shape = QStringLiteral("9A");
    fields[1].mask = QStringLiteral("!90/90/00;1; ");
    fields[1].shape = QStringLiteral("99-99-99");
    fields[2].mask = QStringLiteral("!90:00:00;1; ");
    fields[2].shape = QStringLiteral("99:99:99");
    for (Field &f : fields)
        f.model = orv::MaskModel(f.mask, separators);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    std::size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    const QString text = QString::fromUtf8(bytes, qsizetype(split));
    const QString input = text + QLatin1String(" | keys ")
                          + QString::fromLatin1(QByteArray(bytes + split, qsizetype(size - split)).toHex(' '));

    for (Field &f : fields) {
        orv::MaskModel &model = f.model;
        model.setText(text);
        const QString fitted = model.text();
        FUZZ_CHECK(hasShape(fitted, f.shape), input + QLatin1String(" -> ") + fitted);
        FUZZ_CHECK(!model.setText(fitted) && model.text() == fitted, input);

        Editor editor{model, fitted};
        editor.moveTo(model.cursor(), false);
        for (std::size_t i = split + 1; i < size; ++i) {
            editor.key(data[i], input);
            FUZZ_CHECK(hasShape(model.text(), f.shape), input + QLatin1String(" -> ") + model.text());
        }
    }

    // What the program writes into the clock fields fits them unchanged.
    if (const auto date = orv::textToDate(text)) {
        const QString shown = orv::dateToText(*date);
        fields[1].model.setText(shown);
        FUZZ_CHECK(fields[1].model.text() == shown, input);
    }
    if (const auto time = orv::textToTime(text)) {
        const QString shown = orv::timeToText(*time);
        fields[2].model.setText(shown);
        FUZZ_CHECK(fields[2].model.text() == shown, input);
    }
    return 0;
}
