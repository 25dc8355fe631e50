// Text from outside (server replies, contact values, file names) as the
// command prints it: a control character reaches the terminal only as
// "\xNN", so no escape sequence in it can move the cursor, retitle the
// window or hide a line.
#pragma once

#include <QString>

#include <cstdio>

namespace tarnwick {

// `text` with every C0 control (line breaks included), DEL and every C1
// control written as "\x" and two lower-case hex digits.
QString terminalText(const QString& text);

// One line of the command's output, written as terminalText and flushed.
void sayLine(std::FILE* stream, const QString& text);

}  // namespace tarnwick
