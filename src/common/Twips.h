#pragma once

#include <QRect>
#include <QSize>
#include <QtMath>

// Layouts are given in twips; 15 twips make one pixel at 96 dpi.
namespace twips {
inline int px(int t) {
    return qRound(t / 15.0);
}
inline QRect rect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}
inline QSize size(int width, int height) {
    return QSize(px(width), px(height));
}
} // namespace twips
