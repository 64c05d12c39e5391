/*
 * Pairs the actions a new-mail notification offers with the meaning of the key that comes back, so
 * offeredOpenMail in choice() must match what offered() decided.
 */
#include "NotificationActions.h"

namespace NotificationActions {

QStringList offered(const QStringList& capabilities, bool canOpenMail) {
    if (!canOpenMail || !capabilities.contains(QLatin1String("actions")))
        return {DefaultKey, QStringLiteral("Show")};
    return {DefaultKey, QStringLiteral("Open mail"),     OpenMailKey, QStringLiteral("Open mail"),
            ShowKey,    QStringLiteral("Show Quillmere")};
}

// The same "default" key opens mail in one offer and shows the window in the other; an unknown key
// gives None.
Choice choice(const QString& key, bool offeredOpenMail) {
    if (key == DefaultKey)
        return offeredOpenMail ? Choice::OpenMail : Choice::ShowWindow;
    if (offeredOpenMail && key == OpenMailKey)
        return Choice::OpenMail;
    if (offeredOpenMail && key == ShowKey)
        return Choice::ShowWindow;
    return Choice::None;
}

} // namespace NotificationActions
