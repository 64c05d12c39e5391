#pragma once

#include <QString>

class QLabel;
class QWidget;

// A caption on a form: plain text (a caption is never markup), its top left
// corner given in twips, sized to its text.
QLabel* makePlainLabel(QWidget* parent, const char* name, const QString& caption, int left, int top);
