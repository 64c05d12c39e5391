#include "NotificationActions.h"

namespace NotificationActions {

QStringList offered(const QStringList& capabilities, bool canOpenMail) {
    if (!canOpenMail || !capabilities.contains(QLatin1String("actions")))
        return {Default, QStringLiteral("Show")};
    return {Default, QStringLiteral("Open mail"),     OpenMail, QStringLiteral("Open mail"),
            Show,    QStringLiteral("Show Quillmere")};
}

Choice choice(const QString& key, bool offeredOpenMail) {
    if (key == Default)
        return offeredOpenMail ? Choice::OpenMail : Choice::ShowWindow;
    if (offeredOpenMail && key == OpenMail)
        return Choice::OpenMail;
    if (offeredOpenMail && key == Show)
        return Choice::ShowWindow;
    return Choice::None;
}

} // namespace NotificationActions
