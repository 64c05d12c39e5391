#pragma once

#include <QByteArray>
#include <QString>

// Text from a server or a message, made safe for the place it is shown in.
namespace SafeText {

// Bytes of server text a message box shows at most.
inline constexpr qsizetype BoxBytes = 512;

// The first BoxBytes bytes of text (never ending inside a UTF-8 character),
// followed by "…" when there was more; shorter text unchanged.
QByteArray cut(const QByteArray& text);

// Text for a terminal or a log: control characters (C0 but tab and line breaks,
// DEL, C1, written either as UTF-8 or as a single byte) become \xNN per byte,
// so no escape sequence reaches the terminal. A line break is LF or CR LF; a
// lone CR is escaped, as it would let a line overwrite what came before.
QByteArray escapeControls(const QByteArray& text);

// Text for one cell of a list (or one field of a line joining several): bidi
// controls, other invisible format characters, control characters but tab and
// line or paragraph separators show as visible marks such as "⟨U+202E⟩", and
// the whole is isolated (FSI ... PDI) so it cannot reorder what stands beside it.
QString cell(const QString& text);

} // namespace SafeText
