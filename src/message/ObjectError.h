#pragma once

#include <QString>
#include <QtGlobal>

// How a class tells its caller that an operation failed: a number, the place it
// came from and a readable description. Thrown by value, caught by reference.
struct ObjectError {
    qint32 number = 0;
    QString source;
    QString description;
};
