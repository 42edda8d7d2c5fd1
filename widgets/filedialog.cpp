#include "widgets/filedialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace orv {

namespace {
FileDialog::Responder g_responder;
} // namespace

void FileDialog::setResponder(Responder responder) { g_responder = std::move(responder); }
bool FileDialog::hasResponder() { return bool(g_responder); }

std::optional<QString> FileDialog::getOpenFileName(QWidget *parent, const QString &offered)
{
    std::optional<QString> picked;
    if (g_responder) {
        picked = g_responder(offered);
    } else {
        QFileDialog dialog(parent);
        // Qt's own dialog: the same on every desktop, with the name typed in.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // A name that does not exist yet is taken too (a capture file).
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

} // namespace orv
