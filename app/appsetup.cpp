#include "app/appsetup.h"

#include "widgets/accessibility.h"
#include "widgets/messages.h"
#include "widgets/windowstyle.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include <csignal>

namespace orv {

void prepareApplication()
{
    // One name for the desktop: the X11 class of the window (from the
    // application's name), its Wayland app id and the desktop file,
    // orvelin.desktop, which the AppStream metainfo launches.
    QApplication::setApplicationName(QStringLiteral("orvelin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvelin"));
    // Fusion, with the group boxes' frame drawn rather than read from a
    // picture (windowstyle.h).
    QApplication::setStyle(new WindowStyle);
    // A narrow sans face at 11 pixels fits every caption into the control sizes
    // the window was laid out for.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    Messages::setApplicationTitle(QStringLiteral("Orvelin"));
    // The program speaks Czech only, whatever the user's language: Qt's own
    // dialogs (the file dialog) speak it too. The message boxes name their
    // buttons themselves (messages.cpp).
    static QTranslator qtCzech;
    if (qtCzech.load(QStringLiteral("qtbase_cs"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtCzech);
    installAccessibility();
    // A capture file that reaches the process's file size limit must fail its
    // write, to be reported, rather than end the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace orv
