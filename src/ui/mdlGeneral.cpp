#include "ui/mdlGeneral.h"

#include <QDesktopServices>
#include <QUrl>

namespace mdlGeneral {

void OpenWebPage(const QString& url) {
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void OpenMailLink(const QString& address, const QString& subject) {
    // Handed over as built: the desktop's mail program gets the text unescaped.
    QDesktopServices::openUrl(QUrl(
        QStringLiteral("mailto:") + address + QStringLiteral("?Subject=") + subject, QUrl::TolerantMode));
}

} // namespace mdlGeneral
