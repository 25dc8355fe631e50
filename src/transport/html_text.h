// The plain-text alternative of an HTML message: what a text-only reader
// shows, and what filters compare with the HTML part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/message_format.h"

namespace tarnwick {

// Text lines made from an HTML body: block elements (paragraphs, headings,
// list items, table rows, <br>) become lines, a link becomes "text (url)",
// a picture its alt text; head, style and script are dropped; blanks are
// collapsed outside <pre>; entities are decoded (those outside ASCII into
// the charset's encoding when it is windows-1251 or UTF-8, else kept);
// lines longer than 76 characters are wrapped at blanks.
std::vector<std::string> htmlToTextLines(std::string_view html, Charset charset);

}  // namespace tarnwick
