#include "AnnouncedMarks.h"

#include "check/Checker.h"
#include "ui/MessageListPresenter.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>
#include <QWindow>

AnnouncedMarks::AnnouncedMarks(Checker* checker, QWidget* window, MessageListPresenter* list, QObject* parent)
    : QObject(parent), m_window(window), m_list(list) {
    // After the window's own handler: the rows are listed by then.
    connect(checker, &Checker::checkEnded, this, [this](const CheckReport& report) {
        if (report.announced.isEmpty())
            return;
        for (const CMessages::Ptr& m : report.announced) {
            m_marked.insert(m.get());
            m_unseen.insert(m.get());
        }
        show();
        review();
    });
    connect(list, &MessageListPresenter::rowChosen, this,
            [this](const QModelIndex& item) { rowChosen(MessageListPresenter::messageOf(item).get()); });
    connect(list->view()->verticalScrollBar(), &QScrollBar::valueChanged, this, &AnnouncedMarks::review);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &AnnouncedMarks::review);
    window->installEventFilter(this);
}

bool AnnouncedMarks::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
         event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate))
        review();
    return QObject::eventFilter(watched, event);
}

bool AnnouncedMarks::lookedAt() const {
    if (!m_window || !m_window->isVisible())
        return false;
    for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (w == m_window)
            return true;
    // The window that has the keyboard, or a box of it; as the platform says
    // when the widgets have not heard of it yet (shown again, with the focus
    // it kept while hidden).
    const QWindow* handle = m_window->windowHandle();
    for (const QWindow* w = QGuiApplication::focusWindow(); w && handle; w = w->transientParent())
        if (w == handle)
            return true;
    return false;
}

void AnnouncedMarks::review() {
    if (!m_list)
        return;
    const bool looked = lookedAt();
    const bool left = m_lookedAt && !looked;
    m_lookedAt = looked;
    if (left && m_marked.size() > m_unseen.size()) {
        // Left after they were in sight: the user has seen them.
        m_marked = m_unseen;
        show();
    }
    if (looked && !m_unseen.isEmpty() && m_list->isRowInSight(m_list->firstRowOf(m_unseen))) {
        m_unseen.clear();
        emit seen();
    }
}

void AnnouncedMarks::rowChosen(const CMessage* message) {
    if (!message || !m_marked.remove(message))
        return;
    show();
    // Choosing a new row is coming to look at the new mail.
    if (m_unseen.remove(message)) {
        m_unseen.clear();
        emit seen();
    }
}

void AnnouncedMarks::broughtUp() {
    if (!m_list || m_unseen.isEmpty())
        return;
    m_list->scrollToRow(m_list->firstRowOf(m_unseen));
    review();
}

void AnnouncedMarks::clear() {
    if (m_marked.isEmpty())
        return;
    m_marked.clear();
    m_unseen.clear();
    show();
}

void AnnouncedMarks::show() {
    if (m_list)
        m_list->setMarked(m_marked);
}
