#pragma once

#include "message/CMessage.h"
#include "readable/ReadableMessage.h"

#include <QString>

// The texts of the readable view: what a row's tooltip and the decoded pane say.
namespace ReadableText {

// One line of plain text: control and bidi-override characters become spaces or
// go, so a name cannot break the line or turn the text around it; at most
// `limit` characters, the rest shown as "…".
QString oneLine(const QString& text, qsizetype limit = 200);

// "From: ...", "Subject: ..." and "Date: ..." lines, decoded; the date in the
// system locale's short format, or as written when it cannot be read.
QString toolTipOf(const CMessage& message);

// The readable text, a line of dashes, then "name (type, size)" per attachment.
QString paneTextOf(const ReadableMessage::Content& content);

} // namespace ReadableText
