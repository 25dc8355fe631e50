// What a message's text is: the code page it is written in and whether it
// is HTML, as the pool and the message fields carry them.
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

}  // namespace tarnwick
