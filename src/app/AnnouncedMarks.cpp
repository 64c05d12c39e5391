#include "AnnouncedMarks.h"

#include "check/Checker.h"
#include "ui/MessageListPresenter.h"

AnnouncedMarks::AnnouncedMarks(Checker* checker, MessageListPresenter* list, QObject* parent)
    : QObject(parent), m_list(list) {
    connect(checker, &Checker::checkEnded, this, [this](const CheckReport& report) {
        if (report.announced.isEmpty())
            return;
        for (const CMessages::Ptr& m : report.announced)
            m_marked.insert(m.get());
        m_list->setMarked(m_marked);
    });
}

void AnnouncedMarks::windowShown() {
    if (m_marked.isEmpty())
        return;
    m_marked.clear();
    m_list->setMarked(m_marked);
}
