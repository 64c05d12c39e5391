#pragma once

#include "MailerSetting.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QProcess;

// "Open mail": starts what the account's mailer= line names, or without one
// the desktop's program for mailto: links (asked of xdg-mime, then started as
// its desktop entry says, with no address, so it opens on the mailbox rather
// than on a new message); where the desktop has none, the webmail of a
// built-in provider. Never waits: the question to the desktop runs beside the
// event loop. What cannot be started is reported, for the window to say.
class MailLauncher : public QObject {
    Q_OBJECT
public:
    explicit MailLauncher(QObject* parent = nullptr);

    // where: the setting as a box names it ("line 4 of /home/me/account.dat");
    // serverHost: the account's server, for the webmail of a built-in provider.
    void open(const MailerSetting& mailer, const QString& where, const QString& serverHost);

signals:
    // A mail program or webmail was started: the user is going to read the mail.
    void opened();
    // Nothing was started, and why, in words for a box. notice: nothing went
    // wrong, there is only nothing to start.
    void problem(const QString& text, bool notice);

private:
    void openDesktopDefault(const QString& serverHost);
    void onHandlerAnswer(const QString& serverHost, const QString& entryId, bool asked);
    bool start(const QStringList& command, const QString& what);
    bool openUrl(const QUrl& url);

    QPointer<QProcess> m_query; // the question to xdg-mime under way
};
