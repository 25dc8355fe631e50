// What a message's text is: the code page it is written in and whether it
// is HTML. The numbers are the codes the message fields carry.
#pragma once

#include <cstdint>

namespace tarnwick {

enum class Charset : uint8_t {
    Unnamed = 0,  // the text part names no charset
    Iso8859_1 = 1,
    Windows1251 = 2,
    Iso8859_5 = 3,
    Koi8R = 4,
    Koi8U = 5,
    Utf8 = 6,
};

enum class BodyFormat : uint8_t {
    PlainText = 0,
    Html = 1,
};

// The codes as the message fields hold them.
constexpr uint8_t charsetCode(Charset charset) { return static_cast<uint8_t>(charset); }
constexpr uint8_t isHtmlCode(BodyFormat format) { return format == BodyFormat::Html ? 1 : 0; }

}  // namespace tarnwick
