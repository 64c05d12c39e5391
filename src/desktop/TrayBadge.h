#pragma once

#include <QIcon>

// The program icon with the count of new messages drawn on it: a blue disc
// with white digits in the lower right, as large as a 16 px icon still reads.
// Counts past 99 show as "99+"; 0 gives the icon unchanged.
QIcon badgedIcon(const QIcon& icon, int count);

// The program icon marked as not checking well: an amber disc with a dark
// "!" in the upper left, clear of the count's place.
QIcon markedIcon(const QIcon& icon);
