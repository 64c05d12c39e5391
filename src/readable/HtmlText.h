#pragma once

#include <QString>

namespace ReadableMessage {

// An HTML part as plain text, with libxml2: blocks become line breaks, list
// items "- ", white space is collapsed outside <pre>. Nothing is fetched, no
// script runs; head, script, style and the like give no text. Line ends are "\n".
QString htmlToText(const QString& html);

} // namespace ReadableMessage
