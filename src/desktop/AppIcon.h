#pragma once

#include <QIcon>

// The program icon at the usual icon sizes.
QIcon appIcon();
