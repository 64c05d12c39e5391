#pragma once

#include "check/CheckReport.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The one place a check's outcome becomes words.
namespace CheckWording {

// Who reads them: the window's message boxes, or the fetch tool's standard error.
enum class Face { Box, Stderr };

struct Notice {
    enum class Icon { None, Information, Exclamation };
    // For a box; text of its own for the face Stderr, as bytes (server text
    // is passed on as it came).
    QString text;
    QByteArray bytes;
    Icon icon = Icon::None;
    QString caption;
};

// What to tell, in order (the skipped messages before the failure or the empty mailbox).
QList<Notice> notices(const CheckReport& report, Face face);

// The first line of the failure's box, for the tray's tooltip; empty when it did not fail.
QString failureLine(const CheckReport& report);

// A test of the connection (a checker's connectionTest), for the set-up
// assistant: what it found, in plain words, with the lines the boxes give.
QString testOutcome(const CheckReport& report);

// The first two lines of the failure's box (the second where it has one),
// for the tray's tooltip; empty when it did not fail.
QString failureLines(const CheckReport& report);

// The account lines are wrong: the window's and the tool's word for it.
constexpr char AccountError[] = "Error on Account data file. Correct it!";

} // namespace CheckWording
