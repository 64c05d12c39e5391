#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QProcess;
class QWidget;

// "Open mail": starts what the account's mailer= line names, or without one
// the desktop's program for mailto: links (asked of xdg-mime, then started as
// its desktop entry says, with no address, so it opens on the mailbox rather
// than on a new message); where the desktop has none, the webmail of a
// built-in provider. What cannot be started is said in a box. Never waits:
// the question to the desktop runs beside the event loop.
class MailLauncher : public QObject {
    Q_OBJECT
public:
    MailLauncher(const QString& accountFolder, QWidget* boxParent, QObject* parent = nullptr);

    void open();

signals:
    // A mail program or webmail was started: the user is going to read the mail.
    void opened();

private:
    void openDesktopDefault(const QByteArray& serverLine);
    void onHandlerAnswer(const QByteArray& serverLine, const QString& entryId, bool asked);
    bool start(const QStringList& command, const QString& what);
    bool openUrl(const QUrl& url);
    void problem(const QString& text);

    QString m_folder;
    QPointer<QWidget> m_boxParent;
    QPointer<QProcess> m_query; // the question to xdg-mime under way
};
