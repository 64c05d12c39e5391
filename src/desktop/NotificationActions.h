#pragma once

#include <QString>
#include <QStringList>

// The buttons of a new-mail notification. Where the service lists the
// "actions" capability (and the mail program can be opened), the notification
// carries "Open mail" (its default action too, what a click on it does) and
// "Show Quillmere"; elsewhere a click shows the window, as it always did.
namespace NotificationActions {

inline const QString DefaultKey = QStringLiteral("default");
inline const QString OpenMailKey = QStringLiteral("open-mail");
inline const QString ShowKey = QStringLiteral("show");

// The actions argument of Notify: key, label, key, label...
QStringList offered(const QStringList& capabilities, bool canOpenMail);

enum class Choice { None, OpenMail, ShowWindow };
// What an ActionInvoked key asks for, given what was offered.
Choice choice(const QString& key, bool offeredOpenMail);

} // namespace NotificationActions
