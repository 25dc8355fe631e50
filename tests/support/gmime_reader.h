// Reads a sent message with GMime, a MIME parser that shares no code with
// our writer, so that a test of what went out never checks the writer with
// its own reading of the format.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// One leaf part of a message (the message itself when it is single-part).
struct ReadPart {
    std::string mimeType;     // "text/html", "image/png", ... (lower case)
    std::string charset;      // the charset parameter, as written
    std::string encoding;     // Content-Transfer-Encoding as GMime read it ("8bit", "base64", ...)
    std::string disposition;  // "inline", "attachment" or empty
    std::string fileName;     // decoded (RFC 2231 / RFC 2047), UTF-8
    std::string contentId;    // without angle brackets
    std::string content;      // text parts: decoded and converted to UTF-8; others: the decoded bytes
};

struct ReadMessage {
    bool parsed = false;
    std::string subject;      // decoded, UTF-8
    std::string to;           // decoded address list, UTF-8
    std::vector<ReadPart> parts;  // leaf parts in the order they appear

    // The first part of this type; null when there is none.
    const ReadPart* part(const std::string& mimeType) const;
    int count(const std::string& mimeType) const;
};

// `raw` is the message as taken after DATA: lines ended by CR LF, dot-stuffing undone.
ReadMessage readWithGMime(const std::string& raw);

}  // namespace testsupport
