// Small text helpers shared by the transport and the address checker.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// `text` without the leading (trimLeft) and/or trailing (trimRight) bytes
// that belong to `set`; unchanged when `set` is empty.
std::string trimChars(bool trimLeft, bool trimRight, std::string_view set, std::string_view text);

// Syntax check: one local part and a domain of at least two labels around
// the first "@"; every dot-separated piece non-empty; local pieces of ASCII
// letters, digits, "_", "-", "+"; domain labels of letters, digits, "-".
bool isValidEmail(std::string_view address);

// A numeric address of this machine: 127.0.0.0/8, ::1, or an IPv4-mapped
// 127.x address. Names and anything else are false.
bool isLoopbackAddress(std::string_view numericAddress);

// The address of an envelope: after the first "<" up to the next ">" (the
// whole text when there are none), without blanks and control characters at
// either end.
std::string extractEnvelopeAddress(std::string_view text);

// `s` with ASCII a-z turned to A-Z; other bytes unchanged.
std::string asciiUpper(std::string_view s);

// Comparisons that ignore the case of ASCII letters only.
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// First line that begins with `keyword`, case ignored; empty when none does.
// Both sessions look up capabilities this way.
std::string findCapabilityLine(const std::vector<std::string>& lines, std::string_view keyword);

}  // namespace tarnwick
