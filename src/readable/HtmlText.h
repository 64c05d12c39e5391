#pragma once

#include <QString>

namespace ReadableMessage {

// An HTML part as plain text, with libxml2: blocks become line breaks, list
// items "- ", white space is collapsed outside <pre>. Nothing is fetched, no
// script runs; head, script, style and the like give no text. Line ends are "\n".
// Where nesting deeper than 256 levels stopped the parser, a last paragraph
// says from which line of the source on nothing is shown.
QString htmlToText(const QString& html);

} // namespace ReadableMessage
