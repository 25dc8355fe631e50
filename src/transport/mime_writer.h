// The MIME writer: turns the message fields into the byte stream that goes
// between the server's 354 reply and the final "." line, written piece by
// piece to a LineSink (never assembled as a whole). The encodings live in
// mime_encoding.h, the picture rewrite in inline_images.h; this file
// assembles the header block and the parts.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "transport/attachments.h"
#include "transport/inline_images.h"
#include "transport/message_format.h"
#include "transport/mime_encoding.h"
#include "transport/result_codes.h"

namespace tarnwick {

// The message fields of a session. Text is taken as bytes and written
// unchanged: header words outside ASCII must arrive encoded, the body in the
// charset that `Charset` names.
struct MessageFields {
    std::string from;                     // address, or display name + <address>
    // MAIL FROM's address (where bounces go); empty: the address of `from`.
    std::string envelopeFrom;
    std::vector<std::string> recipients;  // one recipient per entry
    std::string subject;
    std::vector<std::string> body;        // one entry per line, without line ends
    BodyFormat bodyFormat = BodyFormat::PlainText;
    Charset charset = Charset::Unnamed;  // what charsetSuffix names in the Content-Type
    // An HTML body goes out as multipart/alternative with a text/plain part
    // made from it (htmlToTextLines), the HTML part second.
    bool textAlternative = true;
    std::vector<std::string> headers;     // extra complete header lines, in order
    AttachmentList attachments;
    AttachmentList inlineImages;            // rebuilt by every send() from the HTML body
    // The owner took the pictures from the operator's own text into
    // inlineImages (takeOperatorImages) before any contact value was put
    // in: send() keeps them and never looks for pictures in the body.
    bool imagesTaken = false;
    std::string boundary;                 // outer multipart boundary, chosen by every send()
    // The Message-ID the message carries, with its angle brackets: the
    // owner's (a message sent again keeps its first copy's), or, when empty,
    // a new one that preparing the message writes here.
    std::string messageId;
};

// Receives the stream. Every call passes one or more complete lines, each
// ending in CR LF (never a lone CR or LF). The lines are not dot-stuffed:
// that is the sink's job. Returns false when the write failed.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// Files larger than this are refused with rcFileTooLarge.
constexpr int64_t kMaxAttachmentFileSize = 8000000;
// Characters of base64 text per line: RFC 2045 allows at most 76.
constexpr size_t kBase64LineLength = 76;
// Body lines are gathered into writes of about this many bytes.
constexpr size_t kBodyBatchBytes = 1500;

// --- The whole stream -------------------------------------------------------

// Prepares (inline-image rewrite, boundary, header block) and writes the
// stream. Returns rcOk; rcMessageError when a header value (From, a
// recipient, Subject, an extra header line, an attachment or inline image
// file name, `clientName`) holds CR, LF or NUL, refused before any byte is
// written; rcDataError when writing base64 content failed; rcFileOpenError,
// rcFileTooLarge or rcFileReadError for a file that cannot be opened, is too
// large or cannot be read; rcAborted when `aborted` is set as content is written.
[[nodiscard]] ResultCode writeMessageStream(MessageFields& msg, const std::string& clientName, LineSink& sink,
                                            const std::atomic<bool>* aborted = nullptr);

// --- The same in two steps, for a session that sends the envelope between --

// Steps before the envelope: the inline-image rewrite (HTML bodies only), the
// boundary choice and the header block, built from From and Recipients as
// they stand. Returns rcOk, or rcMessageError (see above) with `headerBlock` empty.
[[nodiscard]] ResultCode prepareMessage(MessageFields& msg, const std::string& clientName,
                                        std::vector<std::string>& headerBlock);
// Writes a prepared message: the header block, then the body and parts.
// Returns rcOk or, for the content of a part, one of the codes above.
[[nodiscard]] ResultCode writePreparedMessage(const MessageFields& msg, const std::vector<std::string>& headerBlock,
                                              LineSink& sink, const std::atomic<bool>* aborted = nullptr);

// --- Pieces, exposed for callers and tests ----------------------------------

// True when `value` holds CR, LF or NUL (it may not go into a header line or command).
bool hasLineBreakOrNul(std::string_view value);

// Header block lines (without line ends) for the current fields; `Boundary`
// must already be chosen. `now` is the local time written into Date.
std::vector<std::string> buildHeaderBlock(const MessageFields& msg, const std::string& clientName,
                                          std::time_t now);

// "--" and 22 random characters of "01234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ".
std::string newBoundary();
// RFC 5322 date of `t` in local time, e.g. "Sun, 5 Dec 2010 14:03:09 +0300".
std::string formatMailDate(std::time_t t);
// "<random@domain>" with the domain of the address in `from` ("localhost" when none).
std::string newMessageId(const std::string& from);
// Text appended to the text part's Content-Type line for a charset.
std::string charsetSuffix(Charset charset);

// The picture rewrite (inline_images.h) of the fields' HTML body: fills
// `msg.inlineImages` (cleared first) or points at an attachment that holds
// the same file.
void rewriteInlineImages(MessageFields& msg);

// The attachment part's Content-Type for a file name's extension.
std::string attachmentContentType(std::string_view fileName);
// The inline image subtype ("jpeg", "png", ...) for a file name's extension.
std::string imageSubtype(std::string_view fileName);
// The part of a path after its last "/".
std::string baseName(std::string_view path);

}  // namespace tarnwick
