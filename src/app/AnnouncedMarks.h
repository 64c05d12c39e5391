#pragma once

#include <QObject>
#include <QSet>

class CMessage;
class Checker;
class MessageListPresenter;

// The rows of mail the schedule announced stay marked until the user sees
// the list (the window is shown again).
class AnnouncedMarks : public QObject {
    Q_OBJECT
public:
    AnnouncedMarks(Checker* checker, MessageListPresenter* list, QObject* parent);

    const QSet<const CMessage*>& marked() const { return m_marked; }
    // The user sees the list: the marks go.
    void windowShown();

private:
    MessageListPresenter* m_list;
    QSet<const CMessage*> m_marked;
};
