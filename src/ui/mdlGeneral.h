#pragma once

#include <QString>

// Hands web and mail links to the desktop's default programs.
namespace mdlGeneral {
void OpenWebPage(const QString& url);
// "mailto:" + address + "?Subject=" + subject, nothing escaped.
void OpenMailLink(const QString& address, const QString& subject);
} // namespace mdlGeneral
