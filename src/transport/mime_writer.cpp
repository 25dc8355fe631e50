#include "transport/mime_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "transport/address_helpers.h"
#include "transport/html_text.h"
#include "transport/inline_images.h"
#include "transport/mime_encoding.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Blanks and control characters removed from both ends.
std::string trimControl(std::string_view s) {
    auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

void randomBytes(unsigned char* out, size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
    // The system generator is always there on Linux; this is a last resort.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(gen());
}

// Gathers small writes into batches of about kBodyBatchBytes, so that a
// message costs a few writes instead of one per line.
class Batcher {
public:
    explicit Batcher(LineSink& sink) : sink_(sink) { buf_.reserve(kBodyBatchBytes + 128); }

    // Adds complete lines; false when the write that this forced failed.
    bool add(std::string_view lines) {
        bool ok = true;
        if (!buf_.empty() && buf_.size() + lines.size() >= kBodyBatchBytes) ok = flush();
        buf_.append(lines);
        return ok;
    }
    bool flush() {
        if (buf_.empty()) return true;
        const bool ok = sink_.write(buf_);
        buf_.clear();
        return ok;
    }

private:
    LineSink& sink_;
    std::string buf_;
};

bool isAborted(const std::atomic<bool>* aborted) { return aborted != nullptr && aborted->load(); }

// Calls visit(line) for every line of the body: an entry holding a lone CR
// or LF (or an embedded CR LF) is split there, so only CR LF line ends reach
// the wire.
// The first CR or LF of entry from `from` on, or npos: two memchr() scans,
// which run many bytes at a time, where find_first_of() looks each byte up
// in its set.
size_t findLineBreak(const std::string& entry, size_t from) {
    if (from >= entry.size()) return std::string::npos;
    const char* begin = entry.data();
    const char* lf = static_cast<const char*>(std::memchr(begin + from, '\n', entry.size() - from));
    const size_t end = lf != nullptr ? static_cast<size_t>(lf - begin) : entry.size();
    const char* cr = static_cast<const char*>(std::memchr(begin + from, '\r', end - from));
    if (cr != nullptr) return static_cast<size_t>(cr - begin);
    return lf != nullptr ? end : std::string::npos;
}

template <typename Visit>
void forEachBodyLine(const std::vector<std::string>& body, Visit visit) {
    for (const std::string& entry : body) {
        size_t start = 0;
        while (true) {
            const size_t brk = findLineBreak(entry, start);
            visit(std::string_view(entry).substr(start, brk == std::string::npos ? std::string::npos : brk - start));
            if (brk == std::string::npos) break;
            start = brk + 1;
            if (entry[brk] == '\r' && start < entry.size() && entry[start] == '\n') ++start;
        }
    }
}

// RFC 5322 allows 998 bytes per line; relays that wrap a longer one break
// the message (and its DKIM signature). Such a part goes out quoted-printable.
constexpr size_t kMaxLineBytes = 998;

bool hasLongLine(const std::vector<std::string>& body) {
    bool longLine = false;
    forEachBodyLine(body, [&](std::string_view line) { longLine = longLine || line.size() > kMaxLineBytes; });
    return longLine;
}

// The body's lines, each ended by CR LF: as they are (8bit), or
// quoted-printable when one of them is too long for a line of mail.
void writeBody(const std::vector<std::string>& body, Batcher& out) {
    const bool quoted = hasLongLine(body);
    std::string line;
    forEachBodyLine(body, [&](std::string_view text) {
        line.clear();
        if (quoted) {
            appendQuotedPrintable(text, line);
        } else {
            line.assign(text);
            line += "\r\n";
        }
        out.add(line);
    });
}

const char* transferEncoding(const std::vector<std::string>& body) {
    return hasLongLine(body) ? "quoted-printable" : "8bit";
}

bool hasTextAlternative(const MessageFields& msg) { return msg.bodyFormat == BodyFormat::Html && msg.textAlternative; }

// The text/plain alternative of the HTML body: its part header and lines.
void writePlainAlternative(const MessageFields& msg, Batcher& out) {
    std::string html;
    for (const std::string& line : msg.body) {
        html += line;
        html += '\n';
    }
    const std::vector<std::string> text = htmlToTextLines(html, msg.charset);
    out.add("Content-Type: text/plain;" + charsetSuffix(msg.charset) + "\r\nContent-Transfer-Encoding: " +
            transferEncoding(text) + "\r\n\r\n");
    writeBody(text, out);
}

std::string textPartHeader(const MessageFields& msg) {
    std::string h = msg.bodyFormat == BodyFormat::Html ? "Content-Type: text/html;" : "Content-Type: text/plain;";
    h += charsetSuffix(msg.charset);
    h += "\r\nContent-Transfer-Encoding: ";
    h += transferEncoding(msg.body);
    h += "\r\n\r\n";
    return h;
}

// Splits "<cid>name" into its content id and name.
void splitContentId(const std::string& tagged, std::string& cid, std::string& name) {
    const size_t close = tagged.find('>', 1);
    if (!tagged.empty() && tagged[0] == '<' && close != std::string::npos) {
        cid = tagged.substr(0, close + 1);
        name = tagged.substr(close + 1);
    } else {
        cid.clear();
        name = tagged;
    }
}

// The header of a base64 file part: `tagged` is "<content-id>file name".
// Content-Transfer-Encoding is spelt as RFC 2045 writes it; readers compare
// header names without regard to case.
// A name outside ASCII goes out as RFC 2231 parameters (filename*, name*),
// with the RFC 2047 form beside them for readers that know only that.
std::string filePartHeader(const std::string& contentType, const std::string& tagged, const char* disposition) {
    std::string cid, name;
    splitContentId(tagged, cid, name);
    if (isAscii(name)) {
        return "Content-Type: " + contentType + ";\r\n name=" + quotedName(name) + "\r\nContent-Id: " + cid +
               "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: " + disposition +
               ";\r\n filename=" + quotedName(name) + "\r\n\r\n";
    }
    std::string words;
    for (const std::string& word : utf8EncodedWords(name)) words += (words.empty() ? "" : "\r\n ") + word;
    return "Content-Type: " + contentType + rfc2231Parameter("name", name) + ";\r\n name=\"" + words +
           "\"\r\nContent-Id: " + cid + "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: " +
           disposition + rfc2231Parameter("filename", name) + ";\r\n filename=\"" + words + "\"\r\n\r\n";
}

std::string imagePartHeader(const std::string& tagged, const std::string& fileName) {
    return filePartHeader("image/" + imageSubtype(fileName), tagged, "inline");
}

std::string attachmentPartHeader(const std::string& tagged) {
    std::string cid, name;
    splitContentId(tagged, cid, name);
    return filePartHeader(attachmentContentType(name), tagged, "attachment");
}

// Base64 lines of kBase64LineLength characters; rcDataError when a write fails.
ResultCode writeBase64Lines(const uint8_t* data, size_t size, Batcher& out) {
    constexpr size_t kBytesPerLine = kBase64LineLength / 4 * 3;
    std::string line;
    line.reserve(kBase64LineLength + 2);
    for (size_t pos = 0; pos < size; pos += kBytesPerLine) {
        line.clear();
        appendBase64(line, data + pos, std::min(kBytesPerLine, size - pos));
        line += "\r\n";
        if (!out.add(line)) return rcDataError;
    }
    return out.flush() ? rcOk : rcDataError;
}

// Reads a whole file: rcFileOpenError when it cannot be opened (or is not a
// regular file, which could block or never end), rcFileTooLarge when larger
// than the limit, rcFileReadError when it cannot be read completely.
ResultCode readWholeFile(const std::string& path, std::vector<uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return rcFileOpenError;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return rcFileOpenError;
    if (st.st_size > kMaxAttachmentFileSize) return rcFileTooLarge;
    const size_t size = static_cast<size_t>(st.st_size);
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return rcFileReadError;
    }
    constexpr size_t kChunk = 4096;
    size_t total = 0;
    while (total < size) {
        const size_t want = std::min(kChunk, size - total);
        ssize_t got;
        do {
            got = ::read(fd, data.data() + total, want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return rcFileReadError;
        total += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < kChunk) break;
    }
    return total == size ? rcOk : rcFileReadError;
}

ResultCode writeContent(const Attachment& rec, Batcher& out, const std::atomic<bool>* aborted) {
    if (rec.kind == Attachment::kData) {
        if (isAborted(aborted)) return rcAborted;
        return writeBase64Lines(rec.data.data(), rec.data.size(), out);
    }
    std::vector<uint8_t> data;
    const ResultCode rc = readWholeFile(rec.fileName, data);
    if (rc != rcOk) return rc;
    if (isAborted(aborted)) return rcAborted;
    return writeBase64Lines(data.data(), data.size(), out);
}

bool fieldsRefused(const MessageFields& msg, const std::string& clientName) {
    if (hasLineBreakOrNul(msg.from) || hasLineBreakOrNul(msg.subject) || hasLineBreakOrNul(clientName) ||
        hasLineBreakOrNul(msg.messageId))
        return true;
    for (const auto& r : msg.recipients) {
        if (hasLineBreakOrNul(r)) return true;
    }
    for (const auto& h : msg.headers) {
        if (hasLineBreakOrNul(h)) return true;
    }
    for (const auto& a : msg.attachments.items()) {
        if (hasLineBreakOrNul(a.fileName)) return true;
    }
    return false;
}

}  // namespace

bool hasLineBreakOrNul(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string charsetSuffix(Charset charset) {
    switch (charset) {
        case Charset::Iso8859_1: return " charset=iso-8859-1";
        case Charset::Windows1251: return " charset=windows-1251";
        case Charset::Iso8859_5: return " charset=iso-8859-5";
        case Charset::Koi8R: return " charset=koi8-r";
        case Charset::Koi8U: return " charset=koi8-u";
        case Charset::Utf8: return " charset=utf-8";
        case Charset::Unnamed: break;
    }
    return {};  // also a number outside the enum
}

std::string newBoundary() {
    // "0" stands twice, so it comes twice as often; kept as the format has it.
    static constexpr char kChars[] = "01234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr unsigned kPositions = sizeof(kChars) - 1;  // 37
    std::string b = "--";
    while (b.size() < 24) {
        unsigned char bytes[32];
        randomBytes(bytes, sizeof bytes);
        for (unsigned char v : bytes) {
            // Rejection keeps every position equally likely.
            if (v >= 256 / kPositions * kPositions) continue;
            b += kChars[v % kPositions];
            if (b.size() == 24) break;
        }
    }
    return b;
}

std::string formatMailDate(std::time_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    localtime_r(&t, &tm);
    long off = tm.tm_gmtoff / 60;
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, sign, off / 60, off % 60);
    return buf;
}

std::string newMessageId(const std::string& from) {
    // The address: inside the first <...>, else the whole text.
    std::string_view addr = from;
    const size_t lt = addr.find('<');
    if (lt != std::string_view::npos) {
        addr.remove_prefix(lt + 1);
        const size_t gt = addr.find('>');
        if (gt != std::string_view::npos) addr = addr.substr(0, gt);
    }
    std::string domain;
    const size_t at = addr.rfind('@');
    if (at != std::string_view::npos) domain = trimControl(addr.substr(at + 1));
    bool plain = !domain.empty();
    for (char c : domain) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.';
        plain = plain && ok;
    }
    if (!plain) domain = "localhost";

    unsigned char rnd[16];
    randomBytes(rnd, sizeof rnd);
    std::string id = "<";
    for (unsigned char v : rnd) appendHexByte(id, v, HexCase::lower);
    id += '@';
    id += domain;
    id += '>';
    return id;
}

std::string baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {
// Extension of the base name without its dot; empty when there is none.
std::string extension(std::string_view fileName) {
    const std::string base = baseName(fileName);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}
}  // namespace

std::string attachmentContentType(std::string_view fileName) {
    std::string ext = extension(fileName);
    for (char& c : ext) c = asciiLower(c);
    if (ext == "txt") return "text/plain";
    if (ext == "htm" || ext == "html") return "text/html";
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "png") return "image/png";
    if (ext == "doc") return "application/msword";
    if (ext == "mp3") return "audio/mp3";
    if (ext == "zip") return "application/x-zip-compressed";
    return "application/octet-stream";
}

std::string imageSubtype(std::string_view fileName) {
    std::string ext = extension(fileName);
    for (char& c : ext) c = asciiLower(c);
    if (ext.empty() || ext == "jpg" || ext == "jpe" || ext == "jfif") return "jpeg";
    return ext;
}

void rewriteInlineImages(MessageFields& msg) {
    msg.inlineImages.clear();
    rewriteBodyImages(msg.body, msg.attachments, msg.inlineImages);
}

namespace {

// A header line longer than 78 characters folded at its blanks (RFC 5322):
// each continuation starts with the blank it was folded at. A line without a
// blank to fold at stays as it is.
void pushFolded(std::vector<std::string>& block, const std::string& line) {
    constexpr size_t kFoldAt = 78;
    if (line.size() <= kFoldAt) {
        block.push_back(line);
        return;
    }
    // The first fold comes after the first word of the value, never between
    // the header's name and its value.
    const size_t colon = line.find(':');
    size_t from = colon == std::string::npos ? 0 : line.find_first_not_of(' ', colon + 1);
    if (from == std::string::npos) from = line.size();
    std::string current = line.substr(0, from);
    size_t pos = from;
    while (pos < line.size()) {
        size_t blank = line.find(' ', pos + 1);
        if (blank == std::string::npos) blank = line.size();
        const std::string_view piece = std::string_view(line).substr(pos, blank - pos);  // starts with its blank
        if (current.size() + piece.size() > kFoldAt && current.find_first_not_of(' ') != std::string::npos &&
            pos > from && piece.front() == ' ') {
            block.push_back(current);
            current.clear();
        }
        current += piece;
        pos = blank;
    }
    block.push_back(current);
}

}  // namespace

std::vector<std::string> buildHeaderBlock(const MessageFields& msg, const std::string& clientName,
                                          std::time_t now) {
    std::vector<std::string> h;
    h.reserve(12 + msg.headers.size());
    pushFolded(h, "From: " + trimControl(msg.from));

    // The recipients' list text (lines ended by CR LF), trimmed, CR LF -> ", ".
    std::string list;
    for (const auto& r : msg.recipients) {
        list += r;
        list += "\r\n";
    }
    list = trimControl(list);
    std::string to = "To: ";
    for (size_t pos = 0;;) {
        const size_t crlf = list.find("\r\n", pos);
        if (crlf == std::string::npos) {
            to.append(list, pos);
            break;
        }
        to.append(list, pos, crlf - pos);
        to += ", ";
        pos = crlf + 2;
    }
    pushFolded(h, to);

    h.push_back("Date: " + formatMailDate(now));
    // Large mailbox providers refuse messages that carry no Message-ID.
    h.push_back("Message-ID: " + (msg.messageId.empty() ? newMessageId(msg.from) : msg.messageId));
    pushFolded(h, "Subject: " + msg.subject);
    h.push_back("X-mailer: " + clientName + " mailer");
    h.push_back("MIME-Version: 1.0");
    for (const auto& line : msg.headers) pushFolded(h, line);
    if (msg.boundary.empty()) {
        h.push_back((msg.bodyFormat == BodyFormat::Html ? "Content-Type: text/html;" : "Content-Type: text/plain;") +
                    charsetSuffix(msg.charset));
        h.push_back(std::string("Content-Transfer-Encoding: ") + transferEncoding(msg.body));
        h.push_back("");
    } else if (hasTextAlternative(msg) && msg.inlineImages.empty() && msg.attachments.empty()) {
        h.push_back("Content-Type: multipart/alternative;");
        h.push_back(" boundary=\"" + msg.boundary + "\"");
        h.push_back("");
        h.push_back("--" + msg.boundary);
    } else {
        h.push_back("Content-Type: multipart/mixed;");
        h.push_back(" boundary=\"" + msg.boundary + "\"");
        h.push_back("");
        h.push_back("--" + msg.boundary);
    }
    return h;
}

ResultCode prepareMessage(MessageFields& msg, const std::string& clientName, std::vector<std::string>& headerBlock) {
    headerBlock.clear();
    if (fieldsRefused(msg, clientName)) return rcMessageError;
    if (msg.bodyFormat == BodyFormat::Html) {
        if (!msg.imagesTaken) rewriteInlineImages(msg);
        // A file URL may decode to a line break or NUL (%0A, %00).
        for (const auto& img : msg.inlineImages.items()) {
            if (hasLineBreakOrNul(img.fileName)) return rcMessageError;
        }
    } else {
        // Images belong to the HTML body they came from: a plain message sent
        // after an HTML one on the same session must not carry them.
        msg.inlineImages.clear();
    }
    msg.boundary = (!msg.inlineImages.empty() || !msg.attachments.empty() || hasTextAlternative(msg))
                       ? newBoundary()
                       : std::string();
    if (msg.messageId.empty()) msg.messageId = newMessageId(msg.from);
    headerBlock = buildHeaderBlock(msg, clientName, std::time(nullptr));
    return rcOk;
}

ResultCode writePreparedMessage(const MessageFields& msg, const std::vector<std::string>& headerBlock, LineSink& sink,
                         const std::atomic<bool>* aborted) {
    Batcher out(sink);
    // Writes of header, delimiter, part-header and body lines are not checked
    // one by one: a broken connection shows in the reply to the final ".".
    std::string line;
    for (const auto& h : headerBlock) {
        line.assign(h);
        line += "\r\n";
        out.add(line);
    }
    if (msg.boundary.empty()) {
        if (!isAborted(aborted)) writeBody(msg.body, out);
        out.flush();
        return rcOk;
    }

    const bool alternative = hasTextAlternative(msg);
    if (alternative && msg.inlineImages.empty() && msg.attachments.empty()) {
        // The whole message is the alternative: text first, HTML second.
        if (!isAborted(aborted)) writePlainAlternative(msg, out);
        out.add("--" + msg.boundary + "\r\n");
        out.add(textPartHeader(msg));
        if (!isAborted(aborted)) writeBody(msg.body, out);
        out.add("--" + msg.boundary + "--\r\n");
        out.flush();
        return rcOk;
    }

    // Inside the mixed level: the alternative holds the text part and the
    // HTML part (with its pictures in a related level).
    std::string alternativeBoundary;
    if (alternative) {
        alternativeBoundary = newBoundary();
        out.add("Content-Type: multipart/alternative;\r\n boundary=\"" + alternativeBoundary + "\"\r\n\r\n--" +
                alternativeBoundary + "\r\n");
        if (!isAborted(aborted)) writePlainAlternative(msg, out);
        out.add("--" + alternativeBoundary + "\r\n");
    }

    ResultCode result = rcOk;
    if (!msg.inlineImages.empty()) {
        const std::string related = newBoundary();
        out.add("Content-Type: multipart/related;\r\n boundary=\"" + related + "\"\r\n\r\n--" + related + "\r\n");
        out.add(textPartHeader(msg));
        if (!isAborted(aborted)) writeBody(msg.body, out);
        const auto& images = msg.inlineImages.items();
        for (size_t i = 0; i < images.size() && result == rcOk; ++i) {
            if (!isAborted(aborted)) {
                out.add("--" + related + "\r\n");
                out.add(imagePartHeader("<image" + std::to_string(i + 1) + ">" + baseName(images[i].fileName),
                                        images[i].fileName));
            }
            result = writeContent(images[i], out, aborted);
        }
        out.add("--" + related + "--\r\n\r\n");
    } else {
        out.add(textPartHeader(msg));
        if (!isAborted(aborted)) writeBody(msg.body, out);
    }
    if (alternative) out.add("--" + alternativeBoundary + "--\r\n\r\n");

    const auto& files = msg.attachments.items();
    for (size_t i = 0; i < files.size() && result == rcOk; ++i) {
        if (!isAborted(aborted)) {
            out.add("--" + msg.boundary + "\r\n");
            out.add(attachmentPartHeader("<file" + std::to_string(i + 1) + ">" + baseName(files[i].fileName)));
        }
        result = writeContent(files[i], out, aborted);
    }
    out.add("--" + msg.boundary + "--\r\n");
    out.flush();
    return result;
}

ResultCode writeMessageStream(MessageFields& msg, const std::string& clientName, LineSink& sink,
                       const std::atomic<bool>* aborted) {
    std::vector<std::string> header;
    const ResultCode rc = prepareMessage(msg, clientName, header);
    if (rc != rcOk) return rc;
    return writePreparedMessage(msg, header, sink, aborted);
}

}  // namespace tarnwick
