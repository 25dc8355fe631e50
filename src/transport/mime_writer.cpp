#include "transport/mime_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <random>

#include "transport/address_helpers.h"
#include "transport/html_text.h"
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

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t{p[i]} << 16;
        if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += (i + 1 < n) ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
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
template <typename Visit>
void forEachBodyLine(const std::vector<std::string>& body, Visit visit) {
    for (const std::string& entry : body) {
        size_t start = 0;
        while (true) {
            const size_t brk = entry.find_first_of("\r\n", start);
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

// One line in quoted-printable (RFC 2045): lines of at most 76 characters,
// soft breaks ("=" at the end) between them.
void appendQuotedPrintable(std::string_view line, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // Blanks at the end of a line would be dropped by relays: encoded there.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
        const size_t need = literal ? 1 : 3;
        // Room for the soft break's "=" unless this is the line's last token.
        if (width + need > (last ? 76 : 75)) {
            out += "=\r\n";
            width = 0;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        width += need;
    }
    out += "\r\n";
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

bool hasTextAlternative(const MessageFields& msg) { return msg.isHTML == 1 && msg.textAlternative; }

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
    std::string h = msg.isHTML == 1 ? "Content-Type: text/html;" : "Content-Type: text/plain;";
    h += charsetSuffix(msg.charset);
    h += "\r\nContent-Transfer-Encoding: ";
    h += transferEncoding(msg.body);
    h += "\r\n\r\n";
    return h;
}

// A name as the quoted value of a name= or filename= parameter: a quote or
// backslash inside a quoted string must be escaped, or a reader cuts the
// name short there.
std::string quotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The RFC 2047 form of a UTF-8 text: encoded words of at most 75 characters,
// each holding whole characters, separated by blanks.
std::vector<std::string> utf8EncodedWords(std::string_view text) {
    constexpr size_t kWordChars = 75;
    const std::string prefix = "=?UTF-8?B?";
    const size_t maxBytes = (kWordChars - prefix.size() - 2) / 4 * 3;  // 45 bytes per word
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = std::min(text.size(), pos + maxBytes);
        // Back off to the start of a character (never split a UTF-8 sequence).
        while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        words.push_back(prefix + base64Encode(text.substr(pos, end - pos)) + "?=");
        pos = end;
    }
    return words;
}

// A file name outside ASCII as RFC 2231 parameters (name*0*=UTF-8''..., in
// pieces short enough for a line), each on its own folded line.
std::string rfc2231Parameter(const std::string& param, std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> pieces;
    std::string piece = "UTF-8''";
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        std::string token = plain ? std::string(1, ch) : std::string{'%', kHex[c >> 4], kHex[c & 15]};
        // Keep "%XX" together and the line well under 78 characters.
        if (piece.size() + token.size() > 60) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += token;
    }
    pieces.push_back(piece);
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        out += ";\r\n " + param + "*" + std::to_string(i) + "*=" + pieces[i];
    }
    return out;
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

// Base64 lines of kBase64LineLength characters; 9 when a write fails.
int writeBase64Lines(const uint8_t* data, size_t size, Batcher& out) {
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

// Reads a whole file: 10 when it cannot be opened (or is not a regular
// file, which could block or never end), 11 when larger than the limit,
// 12 when it cannot be read completely.
int readWholeFile(const std::string& path, std::vector<uint8_t>& data) {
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

int writeContent(const Attachment& rec, Batcher& out, const std::atomic<bool>* aborted) {
    if (rec.kind == Attachment::kData) {
        if (isAborted(aborted)) return rcAborted;
        return writeBase64Lines(rec.data.data(), rec.data.size(), out);
    }
    std::vector<uint8_t> data;
    const int rc = readWholeFile(rec.fileName, data);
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

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    appendBase64(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

std::string charsetSuffix(uint8_t charset) {
    switch (charset) {
        case 1: return " charset=iso-8859-1";
        case 2: return " charset=windows-1251";
        case 3: return " charset=iso-8859-5";
        case 4: return " charset=koi8-r";
        case 5: return " charset=koi8-u";
        case 6: return " charset=utf-8";
        default: return {};
    }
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
    static const char kHex[] = "0123456789abcdef";
    std::string id = "<";
    for (unsigned char v : rnd) {
        id += kHex[v >> 4];
        id += kHex[v & 15];
    }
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

std::string fileUrlToPath(std::string_view url) {
    // Paths here are absolute from the root: "file:///home/a.png" keeps its
    // leading "/", and the host name "localhost" means this machine.
    if (startsWithNoCase(url, "localhost/")) url.remove_prefix(9);
    std::string out;
    out.reserve(url.size());
    bool inEscape = false;
    std::string escape;  // "%" and the hex digits collected so far
    for (char c : url) {
        if (inEscape) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (hex) {
                escape += c;
                if (escape.size() == 3) {
                    out += static_cast<char>(std::stoi(escape.substr(1), nullptr, 16));
                    inEscape = false;
                }
            } else {
                out += escape;
                out += c;
                inEscape = false;
            }
        } else if (c == '%') {
            inEscape = true;
            escape = "%";
        } else if (c == '|') {
            out += ':';
        } else {
            out += c;  // "/" is already the local separator
        }
    }
    return out;  // an escape still open at the end is dropped
}

std::string rewriteImgTag(const std::string& tag, MessageFields& msg) {
    const size_t blank = tag.find(' ');
    if (blank == std::string::npos || tag.size() < 2) return tag;
    const size_t end = tag.size() - 1;  // the final ">"

    std::string name;
    bool inValue = false;
    bool srcFound = false;
    size_t valueStart = 0;
    size_t valueEnd = end;
    for (size_t i = blank + 1; i < end; ++i) {
        const char c = tag[i];
        if (!inValue) {
            if (c == '=') {
                if (equalsNoCase(name, "src")) {
                    srcFound = true;
                    valueStart = i + 1;
                }
                name.clear();
                inValue = true;
            } else if (c != ' ') {
                name += c;  // a blank does not clear the name
            }
        } else if (c == ' ') {
            inValue = false;
            if (srcFound) {
                valueEnd = i;
                break;
            }
        }
    }
    if (!srcFound) return tag;

    const std::string prefix = tag.substr(0, valueStart);
    std::string value = tag.substr(valueStart, valueEnd - valueStart);
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
        const size_t close = value.find(value[0], 1);
        if (close == std::string::npos || close != value.size() - 1) return tag;
        value = value.substr(1, value.size() - 2);
    } else {
        for (char c : value) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == ':' || c == '_';
            if (!ok) return tag;
        }
    }
    if (!startsWithNoCase(value, "file://")) return tag;

    const std::string path = fileUrlToPath(std::string_view(value).substr(7));
    const std::string rest = tag.substr(valueEnd);
    const auto& attachments = msg.attachments.items();
    for (size_t k = attachments.size(); k > 0; --k) {
        if (attachments[k - 1].fileName == path) {
            return prefix + "\"cid:file" + std::to_string(k) + "\"" + rest;
        }
    }
    msg.inlineImages.addFile(path);
    return prefix + "\"cid:image" + std::to_string(msg.inlineImages.count()) + "\"" + rest;
}

void rewriteInlineImages(MessageFields& msg) {
    msg.inlineImages.clear();
    std::string out;
    std::string tag;
    for (size_t li = msg.body.size(); li > 0; --li) {
        std::string& line = msg.body[li - 1];
        if (line.find('<') == std::string::npos) continue;
        out.clear();
        bool inTag = false;
        for (char c : line) {
            if (!inTag) {
                if (c == '<') {
                    inTag = true;
                    tag.assign(1, c);
                } else {
                    out += c;
                }
                continue;
            }
            tag += c;
            if (c == '>') {
                const bool img = tag.size() >= 5 && equalsNoCase(std::string_view(tag).substr(1, 3), "img") &&
                                 tag[4] == ' ';
                out += img ? rewriteImgTag(tag, msg) : tag;
                inTag = false;
            }
        }
        if (inTag) out += tag;  // a tag spanning lines is left alone
        line.swap(out);
    }
}

void takeOperatorImages(std::vector<std::string>& body, const AttachmentList& attachments, AttachmentList& images) {
    MessageFields own;
    own.isHTML = 1;
    own.body = std::move(body);
    own.attachments.assign(attachments);
    rewriteInlineImages(own);
    body = std::move(own.body);
    images.assign(own.inlineImages);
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
        h.push_back((msg.isHTML == 1 ? "Content-Type: text/html;" : "Content-Type: text/plain;") +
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

int prepareMessage(MessageFields& msg, const std::string& clientName, std::vector<std::string>& headerBlock) {
    headerBlock.clear();
    if (fieldsRefused(msg, clientName)) return rcMessageError;
    if (msg.isHTML == 1) {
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

int writePreparedMessage(const MessageFields& msg, const std::vector<std::string>& headerBlock, LineSink& sink,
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

    int result = rcOk;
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

int writeMessageStream(MessageFields& msg, const std::string& clientName, LineSink& sink,
                       const std::atomic<bool>* aborted) {
    std::vector<std::string> header;
    const int rc = prepareMessage(msg, clientName, header);
    if (rc != rcOk) return rc;
    return writePreparedMessage(msg, header, sink, aborted);
}

}  // namespace tarnwick
