#include "appsetup.h"

#include "messages.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace orv {

void prepareApplication()
{
    QApplication::setApplicationName(QStringLiteral("orvelin"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A narrow sans face at 11 pixels fits every caption into the control sizes
    // the window was laid out for.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    Messages::setApplicationTitle(QStringLiteral("Orvelin"));
}

} // namespace orv
