#include "importexport/xlsx_pieces.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace tarnwick {

namespace {

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The two kinds of part that are cut, by their root element.
enum class CutKind { None, Rows, Strings };

}  // namespace

struct XlsxPieces::Entry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t packedSize = 0;
    uint64_t size = 0;
    uint64_t dataOffset = 0;  // of the packed bytes in the file
    std::string packed;       // a part copied as it is: its packed bytes
    CutKind cut = CutKind::None;
    std::string head;   // a cut part: up to the end of <sheetData ...> or <sst ...>
    std::string close;  // and what closes it after the rows or strings left in
};

namespace {

std::string storedArchive(const std::vector<XlsxPieces::Entry>& entries,
                          const std::function<bool(size_t, std::string&)>& replace);

// Inflates an entry's packed bytes a block at a time; `take` gets each
// block of inflated bytes and says whether to go on.
void inflateEntry(QFile& file, const XlsxPieces::Entry& entry,
                  const std::function<bool(std::string_view)>& take) {
    if (!file.seek(static_cast<qint64>(entry.dataOffset))) throw XlsxPieces::Unreadable{};
    constexpr size_t kBlock = 256 * 1024;
    std::string in(kBlock, '\0');
    std::string out(kBlock, '\0');
    uint64_t left = entry.packedSize;
    if (entry.method == 0) {
        while (left > 0) {
            const qint64 got = file.read(in.data(), static_cast<qint64>(std::min<uint64_t>(left, kBlock)));
            if (got <= 0) throw XlsxPieces::Unreadable{};
            left -= static_cast<uint64_t>(got);
            if (!take(std::string_view(in.data(), static_cast<size_t>(got)))) return;
        }
        return;
    }
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw XlsxPieces::Unreadable{};
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (left == 0) throw XlsxPieces::Unreadable{};
            const qint64 got = file.read(in.data(), static_cast<qint64>(std::min<uint64_t>(left, kBlock)));
            if (got <= 0) throw XlsxPieces::Unreadable{};
            left -= static_cast<uint64_t>(got);
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(kBlock);
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) throw XlsxPieces::Unreadable{};
        const size_t made = kBlock - z.avail_out;
        if (made > 0 && !take(std::string_view(out.data(), made))) return;
    }
}

// The root element's name and, for the two parts that are cut, the head up
// to the end of the tag the rows or strings follow. A comment or processing
// instruction in the head is not passed over: such a part is not cut.
CutKind classify(std::string_view start, std::string& head, std::string& close) {
    size_t at = 0;
    if (start.substr(0, 5) == "<?xml") {
        at = start.find("?>");
        if (at == std::string_view::npos) return CutKind::None;
        at += 2;
    }
    while (at < start.size() && std::strchr(" \t\r\n", start[at]) && start[at] != '\0') ++at;
    auto rootIs = [&](std::string_view name) {
        return start.substr(at, name.size() + 1) == std::string("<") + std::string(name) &&
               at + name.size() + 1 < start.size() && std::strchr(" \t\r\n>", start[at + name.size() + 1]);
    };
    CutKind kind = CutKind::None;
    std::string_view opener;
    if (rootIs("worksheet")) {
        kind = CutKind::Rows;
        opener = "<sheetData";
        close = "</sheetData></worksheet>";
    } else if (rootIs("sst")) {
        kind = CutKind::Strings;
        opener = "<sst";
        close = "</sst>";
    } else {
        return CutKind::None;
    }
    const size_t open = start.find(opener, at);
    if (open == std::string_view::npos) return CutKind::None;
    const size_t after = open + opener.size();
    if (after >= start.size() || !std::strchr(" \t\r\n>/", start[after])) return CutKind::None;
    const size_t gt = start.find('>', after);
    if (gt == std::string_view::npos || start[gt - 1] == '/') return CutKind::None;  // no rows, nothing to cut
    const std::string_view headText = start.substr(0, gt + 1);
    if (headText.find("<!", at) != std::string_view::npos || headText.find("<?", at) != std::string_view::npos)
        return CutKind::None;
    head.assign(headText);
    return kind;
}

// Whether text among the rows or strings holds markup that a cut could
// split: a comment, CDATA or a processing instruction.
bool hasDeclarations(std::string_view text) {
    for (const char mark : {'!', '?'}) {
        for (size_t at = text.find(mark, 1); at != std::string_view::npos; at = text.find(mark, at + 1))
            if (text[at - 1] == '<') return true;
    }
    return false;
}

}  // namespace

XlsxPieces::~XlsxPieces() = default;

namespace {

// The archive's entries from its central directory; false for an archive
// this does not follow (zip64, encrypted, another compression).
// Keeps a part that is not cut as it was packed, to be copied into every
// piece; false for a large one (the library reads it whole anyway, so
// pieces would gain nothing) or one that cannot be read.
bool keepPacked(QFile& file, XlsxPieces::Entry& entry) {
    if (entry.packedSize > 16u * 1024 * 1024) return false;
    if (!file.seek(static_cast<qint64>(entry.dataOffset))) return false;
    entry.packed.resize(entry.packedSize);
    return file.read(entry.packed.data(), static_cast<qint64>(entry.packedSize)) ==
           static_cast<qint64>(entry.packedSize);
}

bool readDirectory(QFile& file, std::vector<XlsxPieces::Entry>& entries) {
    const qint64 fileSize = file.size();
    if (fileSize < 22) return false;
    // The end of the central directory, after at most a 64 KB comment.
    const qint64 tail = std::min<qint64>(fileSize, 22 + 65535);
    if (!file.seek(fileSize - tail)) return false;
    const QByteArray end = file.read(tail);
    if (end.size() != tail) return false;
    const auto* e = reinterpret_cast<const unsigned char*>(end.constData());
    qint64 eocd = -1;
    for (qint64 i = tail - 22; i >= 0; --i) {
        if (u32(e + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) return false;
    const uint16_t count = u16(e + eocd + 10);
    const uint32_t dirSize = u32(e + eocd + 12);
    const uint32_t dirOffset = u32(e + eocd + 16);
    if (count == 0xFFFF || dirOffset == 0xFFFFFFFF || static_cast<qint64>(dirOffset) + dirSize > fileSize)
        return false;  // zip64
    if (!file.seek(dirOffset)) return false;
    const QByteArray dir = file.read(dirSize);
    if (dir.size() != static_cast<qsizetype>(dirSize)) return false;
    const auto* d = reinterpret_cast<const unsigned char*>(dir.constData());
    size_t at = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + 46 > static_cast<size_t>(dir.size()) || u32(d + at) != 0x02014b50) return false;
        XlsxPieces::Entry entry;
        const uint16_t flags = u16(d + at + 8);
        entry.method = u16(d + at + 10);
        entry.crc = u32(d + at + 16);
        entry.packedSize = u32(d + at + 20);
        entry.size = u32(d + at + 24);
        const uint16_t nameLength = u16(d + at + 28);
        const size_t skip = 46u + nameLength + u16(d + at + 30) + u16(d + at + 32);
        const uint32_t local = u32(d + at + 42);
        if (at + skip > static_cast<size_t>(dir.size())) return false;
        entry.name.assign(reinterpret_cast<const char*>(d + at + 46), nameLength);
        at += skip;
        if ((flags & 1) != 0 || (entry.method != 0 && entry.method != 8) || entry.packedSize == 0xFFFFFFFF ||
            entry.size == 0xFFFFFFFF || local == 0xFFFFFFFF)
            return false;
        unsigned char header[30];
        if (!file.seek(local) || file.read(reinterpret_cast<char*>(header), 30) != 30 || u32(header) != 0x04034b50)
            return false;
        entry.dataOffset = local + 30u + u16(header + 26) + u16(header + 28);
        if (entry.dataOffset + entry.packedSize > static_cast<uint64_t>(fileSize)) return false;
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

std::unique_ptr<XlsxPieces> XlsxPieces::open(const QString& fileName, size_t above, size_t pieceBytes) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    std::unique_ptr<XlsxPieces> pieces(new XlsxPieces);
    pieces->fileName_ = fileName;
    pieces->pieceBytes_ = pieceBytes;
    if (!readDirectory(file, pieces->entries_)) return nullptr;
    bool large = false;
    for (const Entry& entry : pieces->entries_) large = large || entry.size > above;
    if (!large) return nullptr;

    // Which parts are cut: every sheet holding rows and the strings, known
    // by the start of their XML; every other part is copied packed.
    bool cutAny = false;
    for (Entry& entry : pieces->entries_) {
        if (entry.name.size() > 4 && entry.name.compare(entry.name.size() - 4, 4, ".xml") == 0) {
            std::string start;
            try {
                inflateEntry(file, entry, [&](std::string_view block) {
                    start.append(block);
                    return start.size() < 64 * 1024;
                });
            } catch (const Unreadable&) {
                return nullptr;
            }
            entry.cut = classify(start, entry.head, entry.close);
            cutAny = cutAny || entry.cut != CutKind::None;
        }
        if (entry.cut == CutKind::None) {
            if (!keepPacked(file, entry)) return nullptr;
        }
    }
    if (!cutAny) return nullptr;
    pieces->skeleton_ = pieces->workbook(pieces->entries_.size(), {});
    return pieces;
}

// A stored archive of every part: the cut ones empty but for `body` in
// part `cut`, the others as they were packed.
std::string XlsxPieces::workbook(size_t cut, std::string_view body) const {
    return storedArchive(entries_, [&](size_t i, std::string& content) {
        const Entry& entry = entries_[i];
        if (entry.cut == CutKind::None) return false;
        content.assign(entry.head);
        if (i == cut) content.append(body);
        content.append(entry.close);
        return true;
    });
}

namespace {

// A stored archive of `entries`: those that `replace` fills in hold what it
// gives, the others their packed bytes.
std::string storedArchive(const std::vector<XlsxPieces::Entry>& entries,
                          const std::function<bool(size_t, std::string&)>& replace) {
    std::string out;
    std::string directory;
    std::string content;
    for (size_t i = 0; i < entries.size(); ++i) {
        const XlsxPieces::Entry& entry = entries[i];
        uint16_t method = entry.method;
        uint32_t crc = entry.crc;
        std::string_view data = entry.packed;
        uint64_t size = entry.size;
        if (replace(i, content)) {
            method = 0;
            crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()),
                                              static_cast<uInt>(content.size())));
            data = content;
            size = content.size();
        }
        const auto offset = static_cast<uint32_t>(out.size());
        auto header = [&](std::string& to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central) put16(to, 20);
            put16(to, 20);
            put16(to, 0);  // flags: sizes in the header, no descriptor
            put16(to, method);
            put16(to, 0);
            put16(to, 0x21);  // 1980-01-01
            put32(to, crc);
            put32(to, static_cast<uint32_t>(data.size()));
            put32(to, static_cast<uint32_t>(size));
            put16(to, static_cast<uint32_t>(entry.name.size()));
            put16(to, 0);
            if (central) {
                put16(to, 0);
                put16(to, 0);
                put16(to, 0);
                put32(to, 0);
                put32(to, offset);
            }
            to.append(entry.name);
        };
        header(out, false);
        out.append(data);
        header(directory, true);
    }
    const auto dirOffset = static_cast<uint32_t>(out.size());
    out.append(directory);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, dirOffset);
    put16(out, 0);
    return out;
}

}  // namespace

// Inflates and cuts the parts; `hand` gets each piece's workbook and says
// whether to go on.
void XlsxPieces::cut(Part part, const std::function<bool(std::string&& workbook)>& hand) const {
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly)) throw Unreadable{};
    const CutKind kind = part == Part::Rows ? CutKind::Rows : CutKind::Strings;
    const std::string_view endTag = kind == CutKind::Rows ? "</row>" : "</si>";
    const std::string_view closeTag = kind == CutKind::Rows ? "</sheetData>" : "</sst>";
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (entry.cut != kind) continue;
        std::string pending;  // inflated bytes not yet handed on
        size_t skipHead = entry.head.size();
        bool stopped = false;
        inflateEntry(file, entry, [&](std::string_view block) {
            if (skipHead > 0) {
                const size_t n = std::min(skipHead, block.size());
                block.remove_prefix(n);
                skipHead -= n;
            }
            pending.append(block);
            // A piece ends after the first end tag at or past pieceBytes
            // (an element longer than that waits for its end).
            size_t from = 0;
            while (pending.size() - from >= std::max<size_t>(pieceBytes_, 1)) {
                const size_t tag =
                    pending.find(endTag, from + std::max<size_t>(pieceBytes_, endTag.size()) - endTag.size());
                if (tag == std::string::npos) break;
                const size_t cutAt = tag + endTag.size();
                const std::string_view body(pending.data() + from, cutAt - from);
                if (hasDeclarations(body)) throw Unsound{};
                if (!hand(workbook(i, body))) {
                    stopped = true;
                    return false;
                }
                from = cutAt;
            }
            pending.erase(0, from);
            return true;
        });
        if (stopped) return;
        const size_t close = pending.find(closeTag);
        if (close == std::string::npos) throw Unreadable{};
        const std::string_view body(pending.data(), close);
        if (hasDeclarations(body)) throw Unsound{};
        if (!body.empty() && !hand(workbook(i, body))) return;
    }
}

namespace {

// Runs `produce` on a thread of its own, at most two items ahead of
// `consume` on this one (the inflating and cutting ahead of the library's
// reading). `produce` hands each item on and stops when that answers false;
// what it throws is thrown here once the items before are consumed.
template <class Item>
void readAhead(const std::function<void(const std::function<bool(Item&&)>&)>& produce,
               const std::function<void(Item&)>& consume) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> ready;
    bool done = false;
    bool stopped = false;
    std::exception_ptr failure;
    std::thread producing([&] {
        try {
            produce([&](Item&& item) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready.size() < 2 || stopped; });
                if (stopped) return false;
                ready.push_back(std::move(item));
                changed.notify_all();
                return true;
            });
        } catch (...) {
            const std::lock_guard lock(mutex);
            failure = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    // Whatever leaves this function, the producing ends first.
    struct Join {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stopped;
        std::thread& thread;
        ~Join() {
            {
                const std::lock_guard lock(mutex);
                stopped = true;
                changed.notify_all();
            }
            thread.join();
        }
    } join{mutex, changed, stopped, producing};
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !ready.empty() || done; });
            if (ready.empty()) break;
            item = std::move(ready.front());
            ready.pop_front();
            changed.notify_all();
        }
        consume(item);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void XlsxPieces::forEachPiece(Part part, const std::function<void(std::string_view workbook)>& read) const {
    readAhead<std::string>([&](const std::function<bool(std::string&&)>& hand) { cut(part, hand); },
                           [&](std::string& workbook) { read(workbook); });
}

}  // namespace tarnwick

namespace tarnwick {

namespace {

constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";    // notr
constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";  // notr

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A start tag's attributes (`tag` without its < and > or />), in order;
// false when they are not name="value" or name='value'.
bool forEachAttribute(std::string_view tag, const std::function<void(std::string_view, std::string_view)>& take) {
    size_t at = 0;
    while (at < tag.size() && !isSpace(tag[at])) ++at;  // the element's name
    for (;;) {
        while (at < tag.size() && isSpace(tag[at])) ++at;
        if (at == tag.size()) return true;
        const size_t name = at;
        while (at < tag.size() && tag[at] != '=' && !isSpace(tag[at])) ++at;
        const std::string_view attribute = tag.substr(name, at - name);
        while (at < tag.size() && isSpace(tag[at])) ++at;
        if (at == tag.size() || tag[at] != '=') return false;
        ++at;
        while (at < tag.size() && isSpace(tag[at])) ++at;
        if (at == tag.size() || (tag[at] != '"' && tag[at] != '\'')) return false;
        const char quote = tag[at++];
        const size_t end = tag.find(quote, at);
        if (end == std::string_view::npos) return false;
        take(attribute, tag.substr(at, end - at));
        at = end + 1;
    }
}

// The end of the tag starting at `from` (a '<'): the place after its '>',
// npos when the text does not hold all of it yet. A '<' inside is not XML.
size_t tagEnd(std::string_view text, size_t from) {
    char quote = 0;
    for (size_t at = from + 1; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        } else if (c == '<') {
            throw XlsxPieces::Unsound{};
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool odsHasTableInCell(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    std::vector<XlsxPieces::Entry> entries;
    if (!readDirectory(file, entries)) return false;
    const auto content = std::find_if(entries.begin(), entries.end(),
                                      [](const XlsxPieces::Entry& e) { return e.name == "content.xml"; });  // notr
    if (content == entries.end()) return false;
    // Element names by their local part: the prefixes are the file's own.
    auto local = [](std::string_view name) {
        const size_t colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    };
    std::string pending;
    std::vector<bool> cells;  // per open element: a cell, or inside one
    bool found = false;
    try {
        inflateEntry(file, *content, [&](std::string_view block) {
            pending.append(block);
            size_t at = 0;
            for (;;) {
                const size_t lt = pending.find('<', at);
                if (lt == std::string::npos) {
                    at = pending.size();
                    break;
                }
                // Comments, CDATA, processing instructions and declarations
                // are passed over whole; a part of one still to come waits.
                size_t end = 0;
                bool passed = false;
                for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                                  {"<![CDATA[", "]]>"},
                                                  {"<?", "?>"},
                                                  {"<!", ">"}}) {
                    if (pending.compare(lt, open.size(), open) != 0) continue;
                    const size_t closed = pending.find(close, lt + open.size());
                    end = closed == std::string::npos ? closed : closed + close.size();
                    passed = true;
                    break;
                }
                if (passed) {
                    if (end == std::string::npos) {
                        at = lt;
                        break;
                    }
                    at = end;
                    continue;
                }
                end = tagEnd(pending, lt);
                if (end == std::string::npos) {
                    at = lt;
                    break;
                }
                const std::string_view tag(pending.data() + lt, end - lt);
                at = end;
                if (tag.size() < 3) return false;
                if (tag[1] == '/') {
                    if (!cells.empty()) cells.pop_back();
                    continue;
                }
                const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
                const std::string_view inner = tag.substr(1, tag.size() - (empty ? 3 : 2));
                size_t nameEnd = 0;
                while (nameEnd < inner.size() && !isSpace(inner[nameEnd])) ++nameEnd;
                const std::string_view name = local(inner.substr(0, nameEnd));
                const bool inCell = !cells.empty() && cells.back();
                if (inCell && name == "table") {  // notr
                    found = true;
                    return false;
                }
                if (!empty) cells.push_back(inCell || name == "table-cell" || name == "covered-table-cell");  // notr
            }
            pending.erase(0, at);
            return true;
        });
    } catch (const XlsxPieces::Unsound&) {
        return false;
    } catch (const XlsxPieces::Unreadable&) {
        return false;
    }
    return found;
}

OdsPieces::~OdsPieces() = default;

std::unique_ptr<OdsPieces> OdsPieces::open(const QString& fileName, size_t above, size_t pieceBytes) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    std::unique_ptr<OdsPieces> pieces(new OdsPieces);
    pieces->fileName_ = fileName;
    pieces->pieceBytes_ = pieceBytes;
    if (!readDirectory(file, pieces->entries_)) return nullptr;
    bool found = false;
    for (size_t i = 0; i < pieces->entries_.size(); ++i) {
        XlsxPieces::Entry& entry = pieces->entries_[i];
        if (entry.name == "content.xml") {  // notr
            if (found || entry.size <= above) return nullptr;
            found = true;
            pieces->content_ = i;
            continue;
        }
        if (!keepPacked(file, entry)) return nullptr;
    }
    if (!found) return nullptr;
    // The root element's namespace prefixes for the tables and the office
    // elements; without them, or with a default namespace, it is read whole.
    std::string start;
    try {
        inflateEntry(file, pieces->entries_[pieces->content_], [&](std::string_view block) {
            start.append(block);
            return start.size() < 64 * 1024;
        });
    } catch (const XlsxPieces::Unreadable&) {
        return nullptr;
    }
    size_t at = 0;
    if (std::string_view(start).substr(0, 5) == "<?xml") {
        at = start.find("?>");
        if (at == std::string::npos) return nullptr;
        at += 2;
    }
    while (at < start.size() && isSpace(start[at])) ++at;
    if (at >= start.size() || start[at] != '<' || start.compare(at, 2, "<!") == 0 || start.compare(at, 2, "<?") == 0)
        return nullptr;
    size_t end = std::string::npos;
    try {
        end = tagEnd(start, at);
    } catch (const XlsxPieces::Unsound&) {
        return nullptr;
    }
    if (end == std::string::npos) return nullptr;
    bool plain = true;
    const std::string_view root = std::string_view(start).substr(at + 1, end - at - 2);
    if (!forEachAttribute(root, [&](std::string_view name, std::string_view value) {
            if (name == "xmlns") plain = false;
            if (name.substr(0, 6) != "xmlns:") return;
            const std::string prefix = std::string(name.substr(6)) + ":";
            if (value == kTableNs) pieces->table_ = prefix;
            if (value == kOfficeNs) pieces->office_ = prefix;
        }))
        return nullptr;
    if (!plain || pieces->table_.empty() || pieces->office_.empty()) return nullptr;
    return pieces;
}

struct OdsPieces::Cut {
    std::string document;
    int sheet = -1;
    int64_t firstRow = 0;
    std::vector<Row> rows;
};

void OdsPieces::cut(const std::function<bool(Cut&&)>& hand) const {
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly)) throw XlsxPieces::Unreadable{};
    const std::string tableName = table_ + "table";                      // notr
    const std::string rowName = table_ + "table-row";                    // notr
    const std::string repeatName = table_ + "number-rows-repeated";      // notr
    const std::string spreadsheetName = office_ + "spreadsheet";         // notr
    const std::string bodyName = office_ + "body";                       // notr
    std::string pending;         // inflated, not yet looked at
    std::string skeleton;        // everything so far but the sheets' rows
    std::string rows;            // the rows of the piece being gathered
    std::vector<Row> spans;      // and where each is
    std::vector<std::string> open;  // the elements open, from the root
    int sheets = 0;              // sheets begun
    int64_t rowsInSheet = 0;     // rows counted in the sheet being read
    int64_t pieceFirst = 0;
    bool rowsOver = false;       // something else than rows after the sheet's rows
    size_t rowDepth = 0;         // while in a row: the depth of the row element
    bool rootDone = false;
    constexpr size_t kLongestSkeleton = 16u << 20;

    auto document = [&](bool withRows) {
        return storedArchive(entries_, [&](size_t i, std::string& content) {
            if (i != content_) return false;
            content.assign(skeleton);
            if (withRows) content.append(rows);
            for (auto it = open.rbegin(); it != open.rend(); ++it) content.append("</").append(*it).append(">");
            return true;
        });
    };
    bool stopped = false;
    auto handRows = [&] {
        if (!hand(Cut{document(true), sheets - 1, pieceFirst, std::move(spans)})) stopped = true;
        rows.clear();
        spans.clear();
        pieceFirst = rowsInSheet;
    };
    auto inSheet = [&] { return open.size() == 4 && open[3] == tableName; };

    auto take = [&](std::string_view block) {
        pending.append(block);
        size_t at = 0;
        for (;;) {
            if (rootDone) {
                for (; at < pending.size(); ++at)
                    if (!isSpace(pending[at])) throw XlsxPieces::Unsound{};
                break;
            }
            const size_t lt = pending.find('<', at);
            const size_t textEnd = lt == std::string::npos ? pending.size() : lt;
            if (textEnd > at) {
                const std::string_view text(pending.data() + at, textEnd - at);
                if (rowDepth > 0) {
                    rows.append(text);
                } else if (inSheet()) {
                    // Between a sheet's children only blanks, which mean
                    // nothing there (and would make the skeleton grow).
                    if (std::any_of(text.begin(), text.end(), [](char c) { return !isSpace(c); }))
                        throw XlsxPieces::Unsound{};
                } else {
                    skeleton.append(text);
                    if (skeleton.size() > kLongestSkeleton) throw XlsxPieces::Unsound{};
                }
                at = textEnd;
            }
            if (lt == std::string::npos) break;
            const size_t end = tagEnd(pending, lt);
            if (end == std::string::npos) break;  // the rest of the tag comes with the next block
            const std::string_view tag(pending.data() + lt, end - lt);
            at = end;
            if (tag.size() < 3 || tag[1] == '!' || (tag[1] == '?' && !open.empty())) throw XlsxPieces::Unsound{};
            if (tag[1] == '?') {  // the XML declaration before the root
                skeleton.append(tag);
                continue;
            }
            if (tag[1] == '/') {
                std::string_view name = tag.substr(2, tag.size() - 3);
                while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
                if (open.empty() || name != open.back()) throw XlsxPieces::Unsound{};
                if (rowDepth > 0) {
                    rows.append(tag);
                    const bool rowEnds = open.size() == rowDepth;
                    open.pop_back();
                    if (rowEnds) {
                        rowDepth = 0;
                        if (rows.size() >= pieceBytes_) handRows();
                    }
                    continue;
                }
                if (inSheet() && (!rows.empty() || !spans.empty())) handRows();  // the sheet's last rows
                open.pop_back();
                skeleton.append(tag);
                if (open.empty()) rootDone = true;
                continue;
            }
            const bool empty = tag[tag.size() - 2] == '/';
            const std::string_view inner = tag.substr(1, tag.size() - (empty ? 3 : 2));
            size_t nameEnd = 0;
            while (nameEnd < inner.size() && !isSpace(inner[nameEnd])) ++nameEnd;
            const std::string_view name = inner.substr(0, nameEnd);
            if (!open.empty() && inner.find("xmlns") != std::string_view::npos) throw XlsxPieces::Unsound{};
            if (name == tableName &&
                (open.size() != 3 || open[1] != bodyName || open[2] != spreadsheetName || rowDepth > 0))
                throw XlsxPieces::Unsound{};  // a table inside a cell or elsewhere
            if (name == rowName && rowDepth == 0) {
                if (!inSheet() || rowsOver) throw XlsxPieces::Unsound{};
                int64_t count = 1;
                bool valid = forEachAttribute(inner, [&](std::string_view attribute, std::string_view value) {
                    if (attribute != repeatName) return;
                    if (value.empty() || value.size() > 7 ||
                        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                        count = 0;
                    else
                        count = std::stoll(std::string(value));
                });
                if (!valid || count < 1 || count > 1048576 || rowsInSheet + count > (int64_t{1} << 40))
                    throw XlsxPieces::Unsound{};
                spans.push_back({rowsInSheet - pieceFirst, count});
                rowsInSheet += count;
                rows.append(tag);
                if (!empty) {
                    open.emplace_back(name);
                    rowDepth = open.size();
                } else if (rows.size() >= pieceBytes_) {
                    handRows();
                }
                continue;
            }
            if (rowDepth > 0) {
                rows.append(tag);
            } else {
                if (inSheet()) {
                    // Rows in groups or header rows are counted by rules of
                    // the library's own; other children end the rows.
                    if (name.substr(0, table_.size()) == table_ &&
                        (name.substr(table_.size()) == "table-row-group" ||
                         name.substr(table_.size()) == "table-header-rows" ||
                         name.substr(table_.size()) == "table-rows"))
                        throw XlsxPieces::Unsound{};
                    // The rows gathered go before what follows them.
                    if (rowsInSheet > 0 && !rowsOver) {
                        rowsOver = true;
                        if (!rows.empty() || !spans.empty()) handRows();
                    }
                }
                skeleton.append(tag);
                if (skeleton.size() > kLongestSkeleton) throw XlsxPieces::Unsound{};
            }
            if (!empty) {
                open.emplace_back(name);
                if (name == tableName) {
                    ++sheets;
                    rowsInSheet = 0;
                    pieceFirst = 0;
                    rowsOver = false;
                }
            }
        }
        pending.erase(0, at);
        return !stopped;
    };
    inflateEntry(file, entries_[content_], take);
    if (stopped) return;
    if (!rootDone || !pending.empty()) throw XlsxPieces::Unreadable{};
    // Last, the whole content without rows: every sheet, the named ranges.
    hand(Cut{document(false), -1, 0, {}});
}

void OdsPieces::forEachPiece(const std::function<void(const Piece&)>& read) const {
    readAhead<Cut>([this](const std::function<bool(Cut&&)>& hand) { cut(hand); },
                   [&](Cut& piece) { read(Piece{piece.document, piece.sheet, piece.firstRow, &piece.rows}); });
}

}  // namespace tarnwick
