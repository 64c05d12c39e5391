#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

// Moves a window of its final size to the middle of the primary screen.
inline void centreOnScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(), window->size());
        r.moveCenter(screen->availableGeometry().center());
        window->move(r.topLeft());
    }
}
