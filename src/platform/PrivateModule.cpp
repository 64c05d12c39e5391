#include "platform/PrivateModule.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

namespace PrivateModule {

QFunctionPointer open(const QString& installedFromBin, const QString& built, const char* entry,
                      const std::function<bool(QFunctionPointer)>& accepted, QString* failure) {
    QStringList places;
    const QString programFolder =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!programFolder.isEmpty())
        places << programFolder + u'/' + installedFromBin;
    if (programFolder.isEmpty() || programFolder.startsWith(QStringLiteral(QUILLMERE_BUILD_TREE "/")))
        places << built;
    for (const QString& place : places) {
        QLibrary library(place);
        if (!library.load()) {
            *failure = library.errorString();
            continue;
        }
        if (const QFunctionPointer found = library.resolve(entry); found && accepted(found))
            return found;
        *failure = QStringLiteral("%1 is not this version's module").arg(place);
        library.unload();
    }
    return nullptr;
}

} // namespace PrivateModule
