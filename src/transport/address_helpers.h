// Small address helpers shared by the transport and the address checker.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// `text` without the leading (trimLeft) and/or trailing (trimRight) bytes
// that belong to `set`; unchanged when `set` is empty.
std::string TrimChars(bool trimLeft, bool trimRight, std::string_view set, std::string_view text);

// Syntax check: one local part and a domain of at least two labels around
// the first "@"; every dot-separated piece non-empty; local pieces of ASCII
// letters, digits, "_", "-", "+"; domain labels of letters, digits, "-".
bool IsValidEmail(std::string_view address);

}  // namespace tarnwick
