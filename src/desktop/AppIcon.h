#pragma once

#include <QIcon>

// The program icon, drawn from its SVG at the usual icon sizes.
QIcon appIcon();
