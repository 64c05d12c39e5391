#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

class CMessage;
class Checker;
class MessageListPresenter;
class QWidget;

// The rows of mail the schedule announced, from the announcement until the
// user has come to look at them. They are bold; a row goes plain when it is
// chosen, and all that were in sight go plain when the window is left
// (hidden, or another program's window made active). The new mail counts as
// seen (seen(): the badge may go) once the window is active with the first
// new row in sight; brought up for the new mail, the list scrolls to it.
class AnnouncedMarks : public QObject {
    Q_OBJECT
public:
    AnnouncedMarks(Checker* checker, QWidget* window, MessageListPresenter* list, QObject* parent);

    const QSet<const CMessage*>& marked() const { return m_marked; }
    // The user has looked at the mail elsewhere (the mail program): the marks go.
    void clear();
    // The window was brought up (from the notification or the tray): the
    // list shows the first new row at its top.
    void broughtUp();

signals:
    // The new mail was in sight in the active window.
    void seen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window, or a box or dialog of it, is the active window.
    bool lookedAt() const;
    // Seen or left, as the window and the list are now.
    void review();
    void rowChosen(const CMessage* message);
    void show();

    QPointer<QWidget> m_window;
    QPointer<MessageListPresenter> m_list; // goes before this, with the window's other children
    QSet<const CMessage*> m_marked;
    QSet<const CMessage*> m_unseen; // of m_marked, not yet in sight
    bool m_lookedAt = false;        // at the last review
};
