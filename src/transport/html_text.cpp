#include "transport/html_text.h"

#include <array>
#include <cctype>
#include <charconv>

namespace tarnwick {

namespace {

constexpr size_t kWrapWidth = 76;

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes above 0x7F become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The comparison is exact; tag names match because parseTag has already put them in lower case.
bool oneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == n) return true;
    }
    return false;
}

// Elements that stand on lines of their own.
bool isBlock(const std::string& name) {
    return oneOf(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "table", "tr",
                        "blockquote", "pre", "hr", "section", "article", "header", "footer", "address", "dl",
                        "dt", "dd", "center", "form", "fieldset", "nav", "aside", "main", "figure",
                        "figcaption", "tbody", "thead", "tfoot", "caption", "body", "html"});
}

// Elements after which a blank line keeps paragraphs apart.
bool isParagraph(const std::string& name) {
    // Every name here must also be in isBlock, since the main loop asks isParagraph only after
    // isBlock has said yes.
    return oneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table", "blockquote", "pre", "dl"});
}

// Elements whose content is not text for the reader.
bool isHidden(const std::string& name) { return oneOf(name, {"head", "style", "script", "title", "template"}); }

// The lead byte carries the top bits and each following byte six more: 0x20AC becomes E2 82 AC. A
// value of 0x110000 or above gives an empty string, which makes decodeText leave the reference as
// written.
std::string encodeCodePointUtf8(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// A code point in windows-1251; false when the code page has no such character.
bool Windows1251(uint32_t cp, char& out) {
    if (cp < 0x80) {
        out = static_cast<char>(cp);
        return true;
    }
    // This range lies in the same order in the code page, so an offset is enough: 0x44F is 0x3F
    // past 0x410 and becomes 0xFF.
    if (cp >= 0x410 && cp <= 0x44F) {
        out = static_cast<char>(0xC0 + (cp - 0x410));
        return true;
    }
    static constexpr std::array<std::pair<uint32_t, unsigned char>, 14> kOthers{{
        {0x401, 0xA8}, {0x451, 0xB8}, {0xA0, 0xA0}, {0xAB, 0xAB}, {0xBB, 0xBB}, {0xA9, 0xA9}, {0xAE, 0xAE},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x2116, 0xB9}, {0x2026, 0x85}, {0x201C, 0x93}, {0x201D, 0x94},
        {0x20AC, 0x88},
    }};
    for (const auto& [code, byte] : kOthers) {
        if (code == cp) {
            out = static_cast<char>(byte);
            return true;
        }
    }
    return false;
}

// The text of a character reference, or empty when the reference cannot be
// written in the charset (the caller then keeps the reference as it was).
std::string decodeEntity(std::string_view name, Charset charset) {
    uint32_t cp = 0;
    if (!name.empty() && name[0] == '#') {
        std::string_view digits = name.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
        if (ec != std::errc() || end != digits.data() + digits.size() || cp == 0) return {};
    } else {
        static constexpr std::array<std::pair<std::string_view, uint32_t>, 16> kNamed{{
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
            {"laquo", 0xAB}, {"raquo", 0xBB}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"copy", 0xA9},
            {"reg", 0xAE}, {"hellip", 0x2026}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"euro", 0x20AC},
        }};
        for (const auto& [n, code] : kNamed) {
            if (n == name) cp = code;
        }
        if (cp == 0) return {};
    }
    if (cp == 0xA0) return " ";  // a hard blank reads as a blank in text
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    if (charset == Charset::Utf8) return encodeCodePointUtf8(cp);
    char c;
    if (charset == Charset::Windows1251 && Windows1251(cp, c)) return std::string(1, c);
    return {};
}

// Decodes the references in a piece of text.
std::string decodeText(std::string_view text, Charset charset) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const size_t semi = text.find(';', i + 1);
            if (semi != std::string_view::npos && semi - i <= 10) {
                const std::string decoded = decodeEntity(text.substr(i + 1, semi - i - 1), charset);
                if (!decoded.empty()) {
                    out += decoded;
                    i = semi;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

struct Tag {
    std::string name;  // lower case, without "/"
    bool closing = false;
    // Both values are kept as written in the tag; their references are decoded by the users of the
    // tag.
    std::string href;
    std::string alt;
};

// Parses "<...>" (without the angle brackets).
Tag parseTag(std::string_view inside) {
    Tag tag;
    size_t i = 0;
    if (i < inside.size() && inside[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const size_t nameStart = i;
    while (i < inside.size() && !isSpace(inside[i]) && inside[i] != '/' && inside[i] != '>') ++i;
    // The name also ends at a slash, so "br/" is read as "br".
    tag.name = lower(inside.substr(nameStart, i - nameStart));
    while (i < inside.size()) {
        while (i < inside.size() && (isSpace(inside[i]) || inside[i] == '/')) ++i;
        const size_t attrStart = i;
        while (i < inside.size() && !isSpace(inside[i]) && inside[i] != '=' && inside[i] != '/') ++i;
        const std::string attr = lower(inside.substr(attrStart, i - attrStart));
        while (i < inside.size() && isSpace(inside[i])) ++i;
        std::string value;
        // Blanks around the equals sign are accepted, and an attribute without one keeps an empty
        // value.
        if (i < inside.size() && inside[i] == '=') {
            ++i;
            while (i < inside.size() && isSpace(inside[i])) ++i;
            if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
                const char quote = inside[i++];
                const size_t end = inside.find(quote, i);
                // A quoted value runs to the same kind of quote, so it may hold blanks and the
                // other kind; without a closing quote it takes the rest of the tag.
                value = inside.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
                i = end == std::string_view::npos ? inside.size() : end + 1;
            } else {
                const size_t start = i;
                while (i < inside.size() && !isSpace(inside[i])) ++i;
                // An unquoted value ends only at a blank, so the slashes of an address stay in it.
                value = inside.substr(start, i - start);
            }
        }
        // When an attribute is repeated, the last one counts.
        if (attr == "href") tag.href = value;
        if (attr == "alt") tag.alt = value;
        if (attr.empty() && i == attrStart) ++i;  // a stray character: step over it
    }
    return tag;
}

class TextBuilder {
public:
    explicit TextBuilder(Charset charset) : charset_(charset) {}

    void text(std::string_view raw, bool pre) {
        const std::string decoded = decodeText(raw, charset_);
        for (char c : decoded) {
            if (pre) {
                // Dropping CR makes a CR LF pair end one line, not two.
                if (c == '\r') continue;
                if (c == '\n') {
                    newLine();
                    continue;
                }
                put(c);
                continue;
            }
            if (isSpace(c)) {
                // Blanks are only noted here and written before the next visible character. A run
                // thus becomes one blank, none starts or ends a line, and the note survives into
                // the next piece: "one <b>two" gives "one two".
                pendingBlank_ = true;
                continue;
            }
            if (pendingBlank_ && !current_.empty()) put(' ');
            pendingBlank_ = false;
            put(c);
        }
    }
    // Ends the line under way (nothing when it is empty).
    void lineBreak() {
        // Skipping an empty line lets nested blocks open and close together without leaving gaps.
        if (!current_.empty()) newLine();
        pendingBlank_ = false;
    }
    void forcedBreak() {
        // Unlike lineBreak this also ends an empty line, so two "br" in a row leave one empty line
        // between the texts.
        newLine();
        pendingBlank_ = false;
    }
    void paragraphBreak() {
        lineBreak();
        // lineBreak must come first, so that back() is the line just ended. The test keeps an
        // empty line from the start of the text and from following another: the end of one "p" and
        // the start of the next leave a single one.
        if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    }
    // A blank before the next word, unless the line has none yet.
    void blank() { pendingBlank_ = true; }

    std::vector<std::string> finish() {
        // Without this the last line would be lost, as text need not end in a break.
        lineBreak();
        std::vector<std::string> out;
        for (std::string& line : lines_) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            // Lines of blanks have just been trimmed to nothing, so they count as empty too.
            // Leading empty lines go and runs shrink to one, in preformatted text as well.
            if (line.empty() && (out.empty() || out.back().empty())) continue;
            wrap(line, out);
        }
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }

private:
    void put(char c) { current_ += c; }
    void newLine() {
        lines_.push_back(std::move(current_));
        // A moved-from string has an unspecified value, so it is cleared before it is used again.
        current_.clear();
    }
    // Greedy wrap at blanks; a word longer than the width stays whole.
    static void wrap(const std::string& line, std::vector<std::string>& out) {
        if (line.size() <= kWrapWidth) {
            out.push_back(line);
            return;
        }
        size_t start = 0;
        while (line.size() - start > kWrapWidth) {
            // The blank may stand right at index 76 of the rest, as it is not written. A line of
            // 80 with its last blank there splits into 76 and 3.
            size_t cut = line.rfind(' ', start + kWrapWidth);
            // No usable blank within the width: the line is cut at the first one beyond it, or not
            // at all.
            if (cut == std::string::npos || cut <= start) {
                cut = line.find(' ', start + kWrapWidth);
                if (cut == std::string::npos) break;
            }
            out.push_back(line.substr(start, cut - start));
            start = cut + 1;
        }
        out.push_back(line.substr(start));
    }

    Charset charset_;
    std::vector<std::string> lines_;
    std::string current_;
    // Set by blanks in the text and by blank(), spent by the next visible character, and cleared
    // by the breaks so that it cannot carry over to a new line.
    bool pendingBlank_ = false;
};

// A link's address worth showing beside its text.
bool showableHref(const std::string& href) {
    // An address starting with "#" only points within the page, which has no use in plain text.
    if (href.empty() || href[0] == '#') return false;
    const std::string lowered = lower(href);
    return lowered.rfind("javascript:", 0) != 0 && lowered.rfind("cid:", 0) != 0;
}

}  // namespace

std::vector<std::string> htmlToTextLines(std::string_view html, Charset charset) {
    TextBuilder out(charset);
    int hidden = 0;
    int pre = 0;
    std::string hiddenName;
    // The open link: its address and the text written since it opened.
    bool inLink = false;
    std::string linkHref;
    std::string linkText;

    size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            const size_t next = html.find('<', i);
            const std::string_view piece = html.substr(i, next == std::string_view::npos ? next : next - i);
            if (hidden == 0) {
                out.text(piece, pre > 0);
                if (inLink) linkText += decodeText(piece, charset);
            }
            i = next == std::string_view::npos ? html.size() : next;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        // The tag ends at the first ">" outside a quoted attribute value.
        size_t j = i + 1;
        char quote = 0;
        while (j < html.size() && (quote != 0 || html[j] != '>')) {
            if (quote != 0) {
                if (html[j] == quote) quote = 0;
            } else if (html[j] == '"' || html[j] == '\'') {
                quote = html[j];
            }
            ++j;
        }
        const Tag tag = parseTag(html.substr(i + 1, j - i - 1));
        i = j < html.size() ? j + 1 : html.size();
        if (tag.name.empty() || tag.name[0] == '!' || tag.name[0] == '?') continue;

        if (isHidden(tag.name)) {
            if (!tag.closing) {
                if (hidden++ == 0) hiddenName = tag.name;
            } else if (hidden > 0 && tag.name == hiddenName) {
                hidden = 0;
            }
            continue;
        }
        if (hidden > 0) continue;

        if (tag.name == "br") {
            out.forcedBreak();
        } else if (tag.name == "img") {
            if (!tag.closing && !tag.alt.empty()) {
                out.text(tag.alt, false);
                if (inLink) linkText += decodeText(tag.alt, charset);
            }
        } else if (tag.name == "a") {
            if (!tag.closing) {
                inLink = true;
                linkHref = decodeText(tag.href, charset);
                linkText.clear();
            } else if (inLink) {
                inLink = false;
                // A link whose text already is its address needs no repetition.
                std::string shown = linkHref;
                if (lower(shown).rfind("mailto:", 0) == 0 && linkText.find('@') != std::string::npos)
                    shown.clear();
                std::string trimmed = linkText;
                while (!trimmed.empty() && isSpace(trimmed.back())) trimmed.pop_back();
                while (!trimmed.empty() && isSpace(trimmed.front())) trimmed.erase(0, 1);
                if (showableHref(shown) && trimmed != shown) {
                    out.blank();
                    out.text("(" + shown + ")", false);
                }
            }
        } else if (tag.name == "td" || tag.name == "th") {
            if (!tag.closing) out.blank();
        } else if (isBlock(tag.name)) {
            if (tag.name == "pre") pre += tag.closing ? (pre > 0 ? -1 : 0) : 1;
            if (isParagraph(tag.name)) {
                out.paragraphBreak();
            } else {
                out.lineBreak();
            }
            if (tag.name == "li" && !tag.closing) out.text("- ", true);
        }
    }
    return out.finish();
}

}  // namespace tarnwick
