#pragma once

#include <QList>
#include <QWidget>

// The widgets Tab visits in window, starting from the one that has the focus.
inline QList<QWidget*> tabChain(QWidget* window) {
    QList<QWidget*> chain;
    QWidget* first = window->focusWidget();
    if (!first)
        return chain;
    for (QWidget* c = first; chain.size() < 50; c = c->nextInFocusChain()) {
        if (c == first && !chain.isEmpty())
            break;
        if (c != window && (c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(window))
            chain.append(c);
    }
    return chain;
}
