// Fuzzes the masked fields of the window: fitting any text to the masks of
// "Synchro", the date field and the time field, and then editing the field
// with keys.
//
// Input: a text (UTF-8) up to the first byte 0x00, set with setText(); each
// byte after it is a key: 0x01 to 0x0A are Backspace, Delete, Left, Right,
// Home, End, Shift+Left, Shift+Right, Escape and a select-all, every other byte
// is typed as the Latin-1 character it stands for.
//
// Promises checked: the field's text always has the mask's shape (its length,
// its separators in place, a blank or a fitting character in every other
// position); a fitted text fits unchanged; the dates and times the program
// writes into the fields fit unchanged.

#include "check.h"
#include "setup/datetext.h"
#include "widgets/maskedit.h"

#include <QApplication>
#include <QKeyEvent>

#include <cstdlib>

namespace {

struct Field {
    QString mask;
    QString shape; // '9' a digit or a blank, 'A' a digit, an upper-case letter or a blank, others literal
    orv::MaskEdit *edit = nullptr;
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

void press(orv::MaskEdit &edit, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&edit, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(&edit, &up);
}

void type(orv::MaskEdit &edit, std::uint8_t b)
{
    switch (b) {
    case 0x01: press(edit, Qt::Key_Backspace); break;
    case 0x02: press(edit, Qt::Key_Delete); break;
    case 0x03: press(edit, Qt::Key_Left); break;
    case 0x04: press(edit, Qt::Key_Right); break;
    case 0x05: press(edit, Qt::Key_Home); break;
    case 0x06: press(edit, Qt::Key_End); break;
    case 0x07: press(edit, Qt::Key_Left, Qt::ShiftModifier); break;
    case 0x08: press(edit, Qt::Key_Right, Qt::ShiftModifier); break;
    case 0x09: press(edit, Qt::Key_Escape); break;
    case 0x0A: press(edit, Qt::Key_A, Qt::ControlModifier); break;
    default: {
        const QChar c = QChar::fromLatin1(char(b));
        press(edit, c.isLetterOrNumber() ? QChar(c.toUpper()).unicode() : Qt::Key_unknown, Qt::NoModifier, QString(c));
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Kept to the end of the process and never destroyed: the exit handlers
    // run after Qt's own globals are gone.
    new QApplication(*argc, *argv);
    orv::fuzz::installWindowFormats();
    fields[0].mask = QStringLiteral("0>A;1; ");
    fields[0].shape = QStringLiteral("9A");
    fields[1].mask = QStringLiteral("!90/90/00;1; ");
    fields[1].shape = QStringLiteral("99-99-99");
    fields[2].mask = QStringLiteral("!90:00:00;1; ");
    fields[2].shape = QStringLiteral("99:99:99");
    for (Field &f : fields) {
        f.edit = new orv::MaskEdit;
        f.edit->setEditMask(f.mask);
    }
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
        orv::MaskEdit &edit = *f.edit;
        edit.setText(text);
        const QString fitted = edit.text();
        FUZZ_CHECK(hasShape(fitted, f.shape), input + QLatin1String(" -> ") + fitted);
        {
            int changes = 0;
            const auto counting = QObject::connect(&edit, &orv::MaskEdit::changed, [&] { ++changes; });
            edit.setText(fitted);
            QObject::disconnect(counting);
            FUZZ_CHECK(changes == 0 && edit.text() == fitted, input);
        }
        for (std::size_t i = split + 1; i < size; ++i) {
            type(edit, data[i]);
            FUZZ_CHECK(hasShape(edit.text(), f.shape), input + QLatin1String(" -> ") + edit.text());
        }
    }

    // What the program writes into the clock fields fits them unchanged.
    if (const auto date = orv::textToDate(text)) {
        const QString shown = orv::dateToText(*date);
        fields[1].edit->setText(shown);
        FUZZ_CHECK(fields[1].edit->text() == shown, input);
    }
    if (const auto time = orv::textToTime(text)) {
        const QString shown = orv::timeToText(*time);
        fields[2].edit->setText(shown);
        FUZZ_CHECK(fields[2].edit->text() == shown, input);
    }
    return 0;
}
