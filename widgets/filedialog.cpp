#include "widgets/filedialog.h"

#include "widgets/messages.h"

#include <QFileDialog>
#include <QFileInfo>

namespace orv {

namespace {
FileDialog::Responder g_responder;
FileDialog::Kind g_lastKind = FileDialog::Kind::Open;

std::optional<QString> pick(QWidget *parent, const QString &offered, FileDialog::Kind kind)
{
    g_lastKind = kind;
    std::optional<QString> picked;
    if (g_responder) {
        picked = g_responder(offered);
    } else {
        QFileDialog dialog(parent);
        // Qt's own dialog: the same on every desktop, with the name typed in.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (kind == FileDialog::Kind::Save) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setWindowTitle(QStringLiteral("Uložit jako"));
            // The question is this layer's own, answered as every box is.
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
        }
        // A name that does not exist yet is taken too.
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!offered.isEmpty())
            dialog.selectFile(offered);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            picked = dialog.selectedFiles().constFirst();
    }
    if (!picked || picked->isEmpty())
        return std::nullopt;
    return QFileInfo(*picked).absoluteFilePath();
}

} // namespace

void FileDialog::setResponder(Responder responder) { g_responder = std::move(responder); }
bool FileDialog::hasResponder() { return bool(g_responder); }
FileDialog::Kind FileDialog::lastKind() { return g_lastKind; }

std::optional<QString> FileDialog::getOpenFileName(QWidget *parent, const QString &offered)
{
    return pick(parent, offered, Kind::Open);
}

std::optional<QString> FileDialog::getSaveFileName(QWidget *parent, const QString &offered)
{
    const std::optional<QString> picked = pick(parent, offered, Kind::Save);
    if (!picked)
        return std::nullopt;
    const QFileInfo file(*picked);
    if (file.isFile() && file.size() > 0
        && Messages::ask(QStringLiteral("Uložit jako"),
                         QStringLiteral("Soubor %1 už existuje a není prázdný. Vyprázdnit ho a ukládat do něj?")
                             .arg(*picked))
               == Messages::Answer::Cancel)
        return std::nullopt;
    return picked;
}

} // namespace orv
