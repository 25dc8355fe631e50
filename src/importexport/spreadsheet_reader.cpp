#include "importexport/spreadsheet_reader.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QTime>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <orcus/config.hpp>
#include <orcus/orcus_ods.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>

#include <algorithm>
#include <atomic>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include <orcus/exception.hpp>

#include "base/errors.h"
#include "base/translation.h"
#include "importexport/xlsx_pieces.h"

namespace tarnwick {

namespace ss = orcus::spreadsheet;

namespace {

// Thrown from inside the library's callbacks to end its reading early. It
// must be a std::exception: the library's threaded XML reading (the .ods
// content, the .xlsx sheets) stops its tokenising thread only for those, and
// waits for it for ever otherwise.
struct StopReading : std::exception {
    const char* what() const noexcept override { return "reading stopped"; }  // notr
};

// The file's strings, each once, in 4 MB blocks: a million rows of a
// sheet hold millions of strings, and a std::string apiece would cost more
// than the text. A string is its length (a varint) and its UTF-8; it is
// found by a 32-bit offset (block and place), kept in chunks rather than in
// one vector, which would hold twice its size while it grows.
class StringPool {
public:
    // More text than 32-bit offsets reach (4 GB): no spreadsheet to import.
    // A std::exception for the same reason as StopReading.
    struct Full : std::exception {
        const char* what() const noexcept override { return "string pool full"; }  // notr
    };

    uint32_t add(std::string_view s) {
        // A cell holds at most 32,767 characters in the spreadsheet
        // programs and the table keeps 500; a longer string is cut.
        if (s.size() > kLongest) {
            size_t cut = kLongest;
            while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
            s = s.substr(0, cut);
        }
        // The numbers of our own strings beside the file's have the top bit.
        if (count_ >= (size_t{1} << 31)) throw Full{};
        const size_t need = s.size() + 5;
        if (blocks_.empty() || used_ + need > kBlock) {
            if (droppedBlocks_ + blocks_.size() >= kMaxBlocks) throw Full{};
            blocks_.push_back(std::make_unique<char[]>(kBlock));
            used_ = 0;
            blockFirst_ = count_;
        }
        char* at = blocks_.back().get() + used_;
        char* p = at;
        for (size_t length = s.size();; length >>= 7) {
            if (length < 0x80) {
                *p++ = static_cast<char>(length);
                break;
            }
            *p++ = static_cast<char>(0x80 | (length & 0x7F));
        }
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        const auto offset = static_cast<uint32_t>(((droppedBlocks_ + blocks_.size() - 1) << kBlockBits) | used_);
        used_ += static_cast<size_t>(p - at) + s.size();
        if (count_ / kChunk - droppedChunks_ >= chunks_.size()) chunks_.push_back(std::make_unique<uint32_t[]>(kChunk));
        chunks_.back()[count_ & (kChunk - 1)] = offset;
        published_.store(count_ + 1, std::memory_order_release);
        return static_cast<uint32_t>(count_++);
    }
    std::string_view get(uint32_t id) const {
        if (id >= published() || id < dropped_) return {};
        const uint32_t offset = chunks_[id / kChunk - droppedChunks_][id & (kChunk - 1)];
        const char* p = blocks_[(offset >> kBlockBits) - droppedBlocks_].get() + (offset & (kBlock - 1));
        size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<unsigned char>(*p++);
            length |= static_cast<size_t>(b & 0x7F) << shift;
            if (b < 0x80) break;
        }
        return {p, length};
    }
    size_t size() const { return count_; }
    // For a pool filled on one thread while another reads what is in it:
    // the vectors are never moved, and published() says how many strings
    // are there for the other thread.
    void share() {
        blocks_.reserve(kMaxBlocks);
        chunks_.reserve((size_t{1} << 32) / kChunk);
    }
    size_t published() const { return published_.load(std::memory_order_acquire); }
    // Empty again, its first block and chunk kept for the next strings.
    void clear() {
        if (blocks_.size() > 1) blocks_.resize(1);
        if (chunks_.size() > 1) chunks_.resize(1);
        count_ = 0;
        used_ = 0;
        blockFirst_ = 0;
        dropped_ = 0;
        droppedBlocks_ = 0;
        droppedChunks_ = 0;
        published_.store(0, std::memory_order_release);
    }
    // Lets go of the strings before the block being written, once there
    // are more blocks than that: for a file whose strings each serve the
    // cell being read. Their numbers are not given again, so one asked for
    // afterwards is told apart (dropped()). Not for a shared pool.
    void dropOlderBlocks() {
        if (blocks_.size() < 2) return;
        droppedBlocks_ += blocks_.size() - 1;
        blocks_.erase(blocks_.begin(), blocks_.end() - 1);
        dropped_ = blockFirst_;
        const size_t firstChunk = blockFirst_ / kChunk;
        chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(firstChunk - droppedChunks_));
        droppedChunks_ = firstChunk;
    }
    bool dropped(uint32_t id) const { return id < dropped_; }

private:
    static constexpr int kBlockBits = 22;
    static constexpr size_t kBlock = size_t{1} << kBlockBits;
    static constexpr size_t kMaxBlocks = size_t{1} << (32 - kBlockBits);
    static constexpr size_t kLongest = 1u << 20;
    static constexpr size_t kChunk = 1u << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::unique_ptr<uint32_t[]>> chunks_;
    size_t count_ = 0;
    size_t used_ = 0;
    size_t blockFirst_ = 0;     // the first string of the block being written
    size_t dropped_ = 0;        // strings let go, from the first
    size_t droppedBlocks_ = 0;  // blocks let go, from the first
    size_t droppedChunks_ = 0;
    std::atomic<size_t> published_{0};
};

struct Cell {
    enum class Kind : uint8_t { Empty, String, Number, Bool, DateTime } kind = Kind::Empty;
    uint32_t string = 0;
    double number = 0;
    size_t xf = 0;
    int date[5] = {};  // year, month, day, hour, minute
    double second = 0;
};

}  // namespace

// A sheet's rows as cells, one record a row: the row's distance from the
// row before (varint), its cell count (varint), then per cell its kind and
// value (a string's UTF-8 with its length, a number's bits and format). The
// file is unlinked at once, so nothing is left behind whatever happens; the
// import reads it with pread, from any thread.
class SpreadsheetSpool {
public:
    struct SpoolUnreadable : std::exception {
        const char* what() const noexcept override { return "spool unreadable"; }  // notr
    };

    SpreadsheetSpool() {
        // An empty path: the temporary folder named does not exist.
        const QString folder = QDir::tempPath();
        if (folder.isEmpty()) return;
        QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/tarnwick-sheet-XXXXXX"));  // notr
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);  // not handed to a program started meanwhile
        if (fd_ >= 0) ::unlink(pattern.constData());
    }
    ~SpreadsheetSpool() {
        if (fd_ >= 0) ::close(fd_);
    }
    SpreadsheetSpool(const SpreadsheetSpool&) = delete;
    SpreadsheetSpool& operator=(const SpreadsheetSpool&) = delete;

    // False once a write failed (the disk full): the import then reads the
    // file with the library again.
    bool usable() const { return fd_ >= 0 && !failed_; }

    void addRow(int64_t row, const std::vector<Cell>& cells, const std::function<std::string_view(uint32_t)>& text) {
        if (!usable()) return;
        varint(static_cast<uint64_t>(row - lastRow_));
        lastRow_ = row;
        size_t width = cells.size();
        while (width > 0 && cells[width - 1].kind == Cell::Kind::Empty) --width;
        varint(width);
        for (size_t i = 0; i < width; ++i) {
            const Cell& c = cells[i];
            buffer_.push_back(static_cast<char>(c.kind));
            switch (c.kind) {
            case Cell::Kind::Empty:
                break;
            case Cell::Kind::String: {
                const std::string_view s = text(c.string);
                varint(s.size());
                buffer_.append(s);
                break;
            }
            case Cell::Kind::Number:
                bits(c.number);
                varint(c.xf);
                break;
            case Cell::Kind::Bool:
                buffer_.push_back(c.number != 0 ? 1 : 0);
                break;
            case Cell::Kind::DateTime:
                for (const int part : c.date) varint(static_cast<uint32_t>(part));
                bits(c.second);
                break;
            }
        }
        if (buffer_.size() >= kBuffer) flush();
    }
    // After the last row.
    void finish() { flush(); }

    // Reads the rows back in order; `row` gets each with its number and
    // cells, the strings in `pool` (emptied before every row). False from
    // `row` stops.
    bool forEachRow(StringPool& pool, const std::function<bool(int64_t, std::vector<Cell>&)>& row) const {
        Input in{fd_, size_};
        std::vector<Cell> cells;
        std::string scratch;
        int64_t at = -1;
        while (!in.atEnd()) {
            at += static_cast<int64_t>(in.varint());
            const uint64_t width = in.varint();
            if (width > 16384) throw SpoolUnreadable{};
            pool.clear();
            cells.assign(width, Cell{});
            for (Cell& c : cells) {
                c.kind = static_cast<Cell::Kind>(in.byte());
                switch (c.kind) {
                case Cell::Kind::Empty:
                    break;
                case Cell::Kind::String:
                    in.bytes(in.varint(), scratch);
                    c.string = pool.add(scratch);
                    break;
                case Cell::Kind::Number:
                    c.number = in.bits();
                    c.xf = in.varint();
                    break;
                case Cell::Kind::Bool:
                    c.number = in.byte();
                    break;
                case Cell::Kind::DateTime:
                    for (int& part : c.date) part = static_cast<int>(static_cast<uint32_t>(in.varint()));
                    c.second = in.bits();
                    break;
                default:
                    throw SpoolUnreadable{};
                }
            }
            if (!row(at, cells)) return false;
        }
        return true;
    }

private:
    static constexpr size_t kBuffer = size_t{1} << 20;

    // Buffered reading of the spool through pread.
    class Input {
    public:
        Input(int fd, int64_t size) : fd_(fd), size_(size) {}
        bool atEnd() {
            return at_ == end_ && offset_ >= size_;
        }
        unsigned char byte() {
            if (at_ == end_) fill();
            return static_cast<unsigned char>(buffer_[at_++]);
        }
        uint64_t varint() {
            uint64_t value = 0;
            for (int shift = 0; shift < 64; shift += 7) {
                const unsigned char b = byte();
                value |= static_cast<uint64_t>(b & 0x7F) << shift;
                if (b < 0x80) return value;
            }
            throw SpoolUnreadable{};
        }
        double bits() {
            char raw[sizeof(double)];
            for (char& b : raw) b = static_cast<char>(byte());
            double value;
            std::memcpy(&value, raw, sizeof value);
            return value;
        }
        void bytes(uint64_t n, std::string& out) {
            out.clear();
            while (n > 0) {
                if (at_ == end_) fill();
                const size_t take = std::min<uint64_t>(n, end_ - at_);
                out.append(buffer_.data() + at_, take);
                at_ += take;
                n -= take;
            }
        }

    private:
        void fill() {
            if (offset_ >= size_) throw SpoolUnreadable{};
            buffer_.resize(kBuffer);
            const ssize_t got = ::pread(fd_, buffer_.data(), kBuffer, offset_);
            if (got <= 0) throw SpoolUnreadable{};
            offset_ += got;
            at_ = 0;
            end_ = static_cast<size_t>(got);
        }
        int fd_;
        int64_t size_;
        int64_t offset_ = 0;
        std::string buffer_;
        size_t at_ = 0, end_ = 0;
    };

    void varint(uint64_t v) {
        while (v >= 0x80) {
            buffer_.push_back(static_cast<char>(0x80 | (v & 0x7F)));
            v >>= 7;
        }
        buffer_.push_back(static_cast<char>(v));
    }
    void bits(double v) {
        char raw[sizeof v];
        std::memcpy(raw, &v, sizeof v);
        buffer_.append(raw, sizeof raw);
    }
    void flush() {
        const char* p = buffer_.data();
        size_t left = buffer_.size();
        while (left > 0 && !failed_) {
            const ssize_t put = ::write(fd_, p, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                failed_ = true;
                break;
            }
            p += put;
            left -= static_cast<size_t>(put);
            size_ += put;
        }
        buffer_.clear();
    }

    int fd_ = -1;
    bool failed_ = false;
    int64_t size_ = 0;
    int64_t lastRow_ = -1;
    std::string buffer_;
};

namespace {

// What a number format shows: a plain number, a date, a time, or both.
struct DateShape {
    bool date = false;
    bool time = false;
};

DateShape builtinShape(size_t id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return {true, false};
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return {false, true};
    if (id == 22) return {true, true};
    return {};
}

// Date and time letters outside quoted text, escapes and [...] sections
// (elapsed [h], [m], [s] are times).
DateShape codeShape(std::string_view code) {
    DateShape shape;
    bool month = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
        if (c == '"') {
            const size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            const std::string_view inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 's' || inner[0] == 'S' ||
                                   inner[0] == 'm' || inner[0] == 'M'))
                shape.time = true;
            i = end;
        } else if (c == 'y' || c == 'd') {
            shape.date = true;
        } else if (c == 'h' || c == 's') {
            shape.time = true;
        } else if (c == 'm') {
            month = true;
        } else if (c == 'g' && code.substr(i, 7).size() == 7) {
            std::string word(code.substr(i, 7));
            for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (word == "general") i += 6;
        }
    }
    if (month && !shape.time) shape.date = true;
    return shape;
}

// The styles, as far as dates need them: which cell format shows its number
// as a date or a time. Everything else of the styles is passed over.
class Styles : public ss::iface::import_styles {
public:
    DateShape shapeOfXf(size_t xf) const {
        if (!preset_.empty()) {
            const uint8_t bits = xf < preset_.size() ? preset_[xf] : 0;
            return {(bits & 1) != 0, (bits & 2) != 0};
        }
        if (xf >= xfFormats_.size()) return {};
        const size_t id = xfFormats_[xf];
        if (const auto it = codes_.find(id); it != codes_.end()) return it->second;
        return builtinShape(id);
    }

    // The shapes of every cell format, for a reading that meets the cells
    // before the styles (a workbook may list its styles after its sheets).
    std::vector<uint8_t> shapes() const {
        std::vector<uint8_t> out;
        for (size_t xf = 0; xf < xfFormats_.size(); ++xf) {
            const DateShape shape = shapeOfXf(xf);
            out.push_back(static_cast<uint8_t>((shape.date ? 1 : 0) | (shape.time ? 2 : 0)));
        }
        return out;
    }
    void preset(std::vector<uint8_t> shapes) {
        preset_ = std::move(shapes);
        if (preset_.empty()) preset_.push_back(0);
    }

    void set_number_format_identifier(size_t id) override { formatId_ = id; }
    void set_number_format_code(std::string_view s) override { formatCode_ = s; }
    size_t commit_number_format() override {
        codes_[formatId_] = codeShape(formatCode_);
        formatCode_.clear();
        return formatCount_++;
    }
    void set_xf_number_format(size_t index) override { xfFormat_ = index; }
    // The later readings of a workbook handed over in pieces list the same
    // styles again.
    void freeze() { frozen_ = true; }
    size_t commit_cell_xf() override {
        if (frozen_) {
            xfFormat_ = 0;
            return 0;
        }
        xfFormats_.push_back(xfFormat_);
        xfFormat_ = 0;
        return xfFormats_.size() - 1;
    }
    size_t commit_cell_style_xf() override {
        xfFormat_ = 0;
        return styleXfs_++;
    }
    size_t commit_dxf() override {
        xfFormat_ = 0;
        return dxfs_++;
    }

    void set_font_count(size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    size_t commit_font() override { return fonts_++; }
    void set_fill_count(size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    size_t commit_fill() override { return fills_++; }
    void set_border_count(size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    size_t commit_border() override { return borders_++; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    size_t commit_cell_protection() override { return protections_++; }
    void set_number_format_count(size_t) override {}
    void set_cell_xf_count(size_t) override {}
    void set_cell_style_xf_count(size_t) override {}
    void set_dxf_count(size_t) override {}
    void set_xf_font(size_t) override {}
    void set_xf_fill(size_t) override {}
    void set_xf_border(size_t) override {}
    void set_xf_protection(size_t) override {}
    void set_xf_style_xf(size_t) override {}
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    void set_cell_style_count(size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(size_t) override {}
    void set_cell_style_builtin(size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    size_t commit_cell_style() override { return cellStyles_++; }

private:
    std::map<size_t, DateShape> codes_;
    std::vector<uint8_t> preset_;
    std::vector<size_t> xfFormats_;
    size_t formatId_ = 0;
    std::string formatCode_;
    size_t formatCount_ = 0;
    size_t xfFormat_ = 0;
    bool frozen_ = false;
    size_t styleXfs_ = 0, dxfs_ = 0, fonts_ = 0, fills_ = 0, borders_ = 0, protections_ = 0, cellStyles_ = 0;
};

// The shared strings as plain text: a rich string's segments are joined,
// their fonts dropped; where each string goes is the subclass's append().
class PlainStrings : public ss::iface::import_shared_strings {
public:
    // Nothing is gained by looking for an equal string first: the cells
    // read the same text either way.
    size_t add(std::string_view s) override { return append(s); }
    void set_segment_font(size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void append_segment(std::string_view s) override { segments_ += s; }
    size_t commit_segments() override {
        const size_t id = append(segments_);
        segments_.clear();
        return id;
    }

private:
    std::string segments_;
};

class Strings : public PlainStrings {
public:
    explicit Strings(StringPool& pool, const std::function<void()>& tick) : pool_(pool), tick_(tick) {}
    size_t append(std::string_view s) override {
        if ((++added_ & 0xFFFF) == 0) tick_();
        return pool_.add(s);
    }

private:
    StringPool& pool_;
    std::function<void()> tick_;
    size_t added_ = 0;  // the pool's count restarts when it is cleared
};

class Settings : public ss::iface::import_global_settings {
public:
    QDate origin{1899, 12, 30};
    void set_origin_date(int year, int month, int day) override {
        const QDate d(year, month, day);
        if (d.isValid()) origin = d;
    }
    void set_default_formula_grammar(ss::formula_grammar_t grammar) override { grammar_ = grammar; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return grammar_; }
    void set_character_set(orcus::character_set_t) override {}

private:
    ss::formula_grammar_t grammar_ = ss::formula_grammar_t::unknown;
};

// Cell addresses in A1 form ("$B$2", "Sheet1!A1:C3"), which the library
// asks of us for the ranges of shared formulas; the sheet part is left out.
class References : public ss::iface::import_reference_resolver {
public:
    ss::src_address_t resolve_address(std::string_view address) override {
        if (const size_t bang = address.rfind('!'); bang != std::string_view::npos) address = address.substr(bang + 1);
        ss::src_address_t out{0, 0, 0};
        size_t i = 0;
        auto skipDollar = [&] {
            if (i < address.size() && address[i] == '$') ++i;
        };
        skipDollar();
        int col = 0;
        bool letters = false;
        while (i < address.size() && std::isalpha(static_cast<unsigned char>(address[i]))) {
            col = col * 26 + (std::toupper(static_cast<unsigned char>(address[i])) - 'A' + 1);
            if (col > 16384) break;
            letters = true;
            ++i;
        }
        skipDollar();
        int row = 0;
        bool digits = false;
        while (i < address.size() && std::isdigit(static_cast<unsigned char>(address[i])) && row < 10000000) {
            row = row * 10 + (address[i] - '0');
            digits = true;
            ++i;
        }
        if (!letters || !digits || i != address.size() || row == 0)
            throw orcus::invalid_arg_error("not a cell address");
        out.row = row - 1;
        out.column = col - 1;
        return out;
    }
    ss::src_range_t resolve_range(std::string_view range) override {
        const size_t colon = range.find(':');
        if (colon == std::string_view::npos) {
            const ss::src_address_t a = resolve_address(range);
            return {a, a};
        }
        return {resolve_address(range.substr(0, colon)), resolve_address(range.substr(colon + 1))};
    }
};

class Reader;

// One sheet of the file: it hands its cells to the reader with its number.
class Sheet : public ss::iface::import_sheet {
public:
    Sheet(Reader& reader, int index);

    ss::iface::import_formula* get_formula() override { return &formula_; }
    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override;
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t sindex) override;
    void set_value(ss::row_t row, ss::col_t col, double value) override;
    void set_bool(ss::row_t row, ss::col_t col, bool value) override;
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour, int minute,
                       double second) override;
    void set_format(ss::row_t row, ss::col_t col, size_t xf) override;
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, size_t) override {}
    void fill_down_cells(ss::row_t row, ss::col_t col, ss::row_t count) override;
    ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

private:
    // A formula cell gives its cached result; the formula itself is not evaluated.
    class Formula : public ss::iface::import_formula {
    public:
        explicit Formula(Sheet& sheet) : sheet_(sheet) {}
        void set_position(ss::row_t row, ss::col_t col) override;
        void placeAt(ss::row_t row, ss::col_t col) {
            row_ = row;
            col_ = col;
            result_ = Cell{};
        }
        void set_formula(ss::formula_grammar_t, std::string_view) override {}
        void set_shared_formula_index(size_t) override {}
        void set_result_string(std::string_view value) override;
        void set_result_value(double value) override {
            result_.kind = Cell::Kind::Number;
            result_.number = value;
        }
        void set_result_bool(bool value) override {
            result_.kind = Cell::Kind::Bool;
            result_.number = value ? 1 : 0;
        }
        void set_result_empty() override { result_.kind = Cell::Kind::Empty; }
        void commit() override;

    private:
        Sheet& sheet_;
        ss::row_t row_ = 0;
        ss::col_t col_ = 0;
        Cell result_;
    };

    Reader& reader_;
    int index_;
    Formula formula_{*this};
};

// The factory the library fills: it keeps the row being read and hands each
// finished row on, as text, to the sheet's consumer.
class Reader : public ss::iface::import_factory {
public:
    using RowSink = std::function<void(int sheet, const std::vector<QStringView>& fields, bool blank,
                                       const std::vector<Cell>& cells)>;

    // A formula result for a row already handed on.
    using LateSink = std::function<void(int sheet, ss::row_t row, ss::col_t col, const QString& text)>;

    // `late`: formula results to put into the rows of sheet `lateSheet` as
    // they are handed on.
    // `shared`: the file's strings go there (another reader's pool)
    // instead of into this reader's own.
    Reader(RowSink sink, std::function<void()> tick, LateSink lateSink, SpreadsheetDetails details = {},
           int lateSheet = -1, StringPool* shared = nullptr)
        : sink_(std::move(sink)), lateSink_(std::move(lateSink)), details_(std::move(details)),
          lateSheet_(lateSheet), sharedStrings_(shared ? shared : &pool_), strings_(*sharedStrings_, tick) {
        if (details_) {
            lateAt_ = details_->formulas.begin();
            styles_.preset(details_->cellFormats);
            settings_.origin = details_->origin;
        }
    }
    QDate origin() const { return settings_.origin; }
    // A string of the file's (its number as the library gave it) or one of
    // ours (a cell's own text, a formula's text result: kOwnString set).
    std::string_view string(uint32_t id) const {
        if ((id & kOwnString) != 0) return own_.get(id & ~kOwnString);
        // A string let go that a cell still names: the library does not use
        // its strings as this reading assumed, and the whole file is read
        // again keeping them all.
        if (sharedStrings_->dropped(id)) throw XlsxPieces::Unsound{};
        if (awaitString_ && id >= sharedStrings_->published()) awaitString_(id);
        return sharedStrings_->get(id);
    }
    StringPool& pool() { return pool_; }
    // An .ods file's strings each belong to the cell being read (its text
    // is in the cell): those of rows handed on are let go, a few MB at a
    // time, rather than kept for the whole reading (80 MB for a million
    // rows). Only with the reader's own pool, and only where the caller
    // reads the file again without it on XlsxPieces::Unsound.
    void dropStringsOfPastRows() { dropStrings_ = sharedStrings_ == &pool_; }
    // The file's strings of `cells` copied into the reader's own, which
    // stay: for cells kept past their row.
    void keepStrings(std::vector<Cell>& cells) {
        for (Cell& c : cells)
            if (c.kind == Cell::Kind::String && (c.string & kOwnString) == 0) c.string = addString(string(c.string));
    }
    // While the file's strings are read on another thread: `await` returns
    // once string `id` is there (or will never be).
    void awaitStrings(std::function<void(uint32_t id)> await) { awaitString_ = std::move(await); }

    // A row of sheet `sheet` read back from its spool: handed on as the
    // library's reading would, the late formula results put in.
    void replayRow(int sheet, ss::row_t row, const std::vector<Cell>& cells) {
        sheet_ = sheet;
        row_ = row;
        sinkCells(cells);
    }
    std::vector<uint8_t> cellFormats() const { return styles_.shapes(); }
    // Rows handed on with their widths only, every field empty: for a
    // reading that counts rows and keeps cells itself.
    void widthsOnly() { textsWanted_ = false; }

    void formulaResult(int sheet, ss::row_t row, ss::col_t col, const Cell& result) {
        if (sheet == sheet_ && row >= row_ && col >= 0 && col < kMaxColumns) {
            Cell& c = cell(sheet, row, col);
            const size_t xf = c.xf;
            c = result;
            c.xf = xf;
            return;
        }
        if (!lateSink_ || result.kind == Cell::Kind::Empty) return;
        Cell c = result;
        if (const auto it = lateFormats_.find({sheet, row, col}); it != lateFormats_.end()) c.xf = it->second;
        lateSink_(sheet, row, col, text(c));
    }

    ss::iface::import_global_settings* get_global_settings() override { return &settings_; }
    ss::iface::import_shared_strings* get_shared_strings() override { return &strings_; }
    ss::iface::import_styles* get_styles() override { return &styles_; }
    ss::iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &references_;
    }
    ss::iface::import_sheet* append_sheet(ss::sheet_t index, std::string_view name) override {
        // An .ods piece holds the sheets up to its own: the later ones are
        // new.
        if (pieces_ && index >= 0 && static_cast<size_t>(index) < sheets_.size()) return get_sheet(index);
        if (index < 0 || index != static_cast<ss::sheet_t>(sheets_.size())) return nullptr;
        sheets_.push_back(std::make_unique<Sheet>(*this, index));
        names_.push_back(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        return sheets_.back().get();
    }
    ss::iface::import_sheet* get_sheet(std::string_view name) override {
        const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == wanted) return sheets_[i].get();
        return nullptr;
    }
    ss::iface::import_sheet* get_sheet(ss::sheet_t index) override {
        if (index < 0 || static_cast<size_t>(index) >= sheets_.size()) return nullptr;
        return sheets_[static_cast<size_t>(index)].get();
    }
    void finalize() override {
        if (!pieces_) finishSheet();
    }

    // The workbook comes again and again, a piece of its rows each time:
    // the row being read stays open from one reading to the next.
    // `sameStyles`: each piece lists the styles of the first again (an
    // .xlsx piece); an .ods piece's cells name its own list's styles, which
    // are kept apart (a few per piece).
    void beginPieces(bool sameStyles = true) {
        pieces_ = true;
        if (sameStyles) styles_.freeze();
    }
    void beginPiece() {
        lastSheet_ = -1;
        pieceStart_ = true;
    }
    // An .ods piece: the rows of sheet `sheet` only, numbered from
    // `firstRow`, each where `rows` says a row element is.
    void beginOdsPiece(int sheet, int64_t firstRow, const OdsPieces::Row* rows, size_t count) {
        beginPiece();
        odsPiece_ = true;
        pieceSheet_ = sheet;
        pieceFirst_ = firstRow;
        pieceRows_ = rows;
        pieceRowCount_ = count;
    }
    void endPieces() {
        pieces_ = false;
        odsPiece_ = false;
        finishSheet();
    }
    // The sheet's row for a row of the library's reading: in an .ods piece,
    // counted on from the piece's first, once the library's row is found
    // to be where a row element of the piece is (else the counting here and
    // the library's differ, and the file is read whole).
    ss::row_t placed(int sheet, ss::row_t row) const {
        if (!odsPiece_) return row;
        if (sheet != pieceSheet_ || row < 0) throw XlsxPieces::Unsound{};
        const OdsPieces::Row* end = pieceRows_ + pieceRowCount_;
        const OdsPieces::Row* it = std::upper_bound(
            pieceRows_, end, static_cast<int64_t>(row), [](int64_t r, const OdsPieces::Row& e) { return r < e.first; });
        if (it == pieceRows_ || row >= (it - 1)->first + (it - 1)->count) throw XlsxPieces::Unsound{};
        const int64_t at = pieceFirst_ + row;
        if (at >= kMaxRows) throw XlsxPieces::Unsound{};
        return static_cast<ss::row_t>(at);
    }

    const std::vector<QString>& names() const { return names_; }
    ss::row_t row() const { return row_; }
    uint32_t addString(std::string_view s) { return kOwnString | own_.add(s); }

    // A cell's value; `format` only sets the cell's format.
    Cell& cell(int sheet, ss::row_t row, ss::col_t col) {
        // Cells of a sheet or a row already handed on: a damaged order; they
        // are passed over rather than put into another row.
        if (pieceStart_) {
            // Rows numbered again from the first in a piece: the file's rows
            // do not say their numbers, and only a reading of the whole part
            // can tell them.
            pieceStart_ = false;
            if (sheet == sheet_ && row <= row_) throw XlsxPieces::Unsound{};
        }
        if (sheet < lastSheet_ || (sheet == sheet_ && row < row_)) return scratch_;
        if (sheet != sheet_) {
            finishSheet();
            sheet_ = sheet;
            lastSheet_ = sheet;
        }
        if (col < 0 || col >= kMaxColumns) return scratch_;
        if (row != row_) advanceTo(row);
        if (static_cast<size_t>(col) >= cells_.size()) cells_.resize(static_cast<size_t>(col) + 1);
        return cells_[static_cast<size_t>(col)];
    }
    void fillDown(int sheet, ss::row_t row, ss::col_t col, ss::row_t count) {
        if (sheet != sheet_ || row != row_ || col < 0 || static_cast<size_t>(col) >= cells_.size() || count <= 0)
            return;
        fills_[col] = {cells_[static_cast<size_t>(col)], row + std::min(count, kMaxRows)};
    }

private:
    static constexpr ss::col_t kMaxColumns = 16384;
    static constexpr ss::row_t kMaxRows = 1048576;

    void advanceTo(ss::row_t row) {
        flushRow();
        // Rows between that a filled-down value reaches come whole; a gap
        // of rows without anything comes as one blank row, however long.
        ss::row_t r = row_ + 1;
        for (; r < row && !fills_.empty(); ++r) emitFilledOnly(r);
        if (r < row && row_ >= 0) emitFilledOnly(r);
        row_ = row;
    }
    void finishSheet() {
        if (sheet_ < 0) return;
        flushRow();
        ss::row_t last = row_;
        for (const auto& [col, fill] : fills_) last = std::max(last, fill.second);
        for (ss::row_t r = row_ + 1; r <= last; ++r) emitFilledOnly(r);
        fills_.clear();
        cells_.clear();
        row_ = -1;
        sheet_ = -1;
    }
    // A row that no cell named, but that a filled-down value reaches.
    void emitFilledOnly(ss::row_t r) {
        cells_.clear();
        row_ = r;
        flushRow();
    }
    void flushRow() {
        if (row_ < 0) return;
        for (auto it = fills_.begin(); it != fills_.end();) {
            const auto& [col, fill] = *it;
            if (row_ > fill.second) {
                it = fills_.erase(it);
                continue;
            }
            if (static_cast<size_t>(col) >= cells_.size()) cells_.resize(static_cast<size_t>(col) + 1);
            if (cells_[static_cast<size_t>(col)].kind == Cell::Kind::Empty) cells_[static_cast<size_t>(col)] = fill.first;
            ++it;
        }
        sinkCells(cells_);
        cells_.clear();
        // A value filled down names its string in rows still to come.
        if (dropStrings_ && fills_.empty()) pool_.dropOlderBlocks();
    }
    void sinkCells(const std::vector<Cell>& cells) {
        size_t width = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].kind != Cell::Kind::Empty) {
                width = i + 1;
            } else if (cells[i].xf != 0 && lateSink_ && (styles_.shapeOfXf(cells[i].xf).date || styles_.shapeOfXf(cells[i].xf).time)) {
                // A formula's cell that shows a date: its result comes later.
                lateFormats_[{sheet_, row_, static_cast<ss::col_t>(i)}] = cells[i].xf;
            }
        }
        // The row's texts go into one buffer, the strings straight from
        // the pool: no string apiece for millions of cells.
        rowText_.resize(0);
        spans_.assign(width, {0, 0});
        if (textsWanted_) {
            for (size_t i = 0; i < width; ++i) {
                const qsizetype from = rowText_.size();
                if (cells[i].kind == Cell::Kind::String) {
                    const std::string_view s = string(cells[i].string);
                    rowText_.resize(from + static_cast<qsizetype>(s.size()));
                    const QChar* to = utf8_.appendToBuffer(rowText_.data() + from, QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
                    rowText_.resize(to - rowText_.constData());
                } else if (cells[i].kind != Cell::Kind::Empty) {
                    rowText_.append(text(cells[i]));
                }
                spans_[i] = {from, rowText_.size() - from};
            }
        }
        if (details_ && sheet_ == lateSheet_) {
            const auto end = details_->formulas.end();
            while (lateAt_ != end && lateAt_->row < row_) ++lateAt_;
            for (; lateAt_ != end && lateAt_->row == row_; ++lateAt_) {
                const auto col = static_cast<size_t>(lateAt_->column);
                if (col >= static_cast<size_t>(kMaxColumns)) continue;
                if (spans_.size() <= col) spans_.resize(col + 1, {0, 0});
                width = std::max(width, col + 1);
                if (spans_[col].second == 0) {
                    spans_[col] = {rowText_.size(), lateAt_->text.size()};
                    rowText_.append(lateAt_->text);
                }
            }
        }
        views_.clear();
        for (size_t i = 0; i < width; ++i) views_.emplace_back(rowText_.constData() + spans_[i].first, spans_[i].second);
        sink_(sheet_, views_, width == 0, cells);
    }
public:
    QString text(const Cell& c) const {
        switch (c.kind) {
        case Cell::Kind::Empty:
            return {};
        case Cell::Kind::String: {
            const std::string_view s = string(c.string);
            return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        }
        case Cell::Kind::Bool:
            return c.number != 0 ? translate(QStringLiteral("ИСТИНА")) : translate(QStringLiteral("ЛОЖЬ"));
        case Cell::Kind::DateTime:
            return spreadsheetDateText(c.date[0], c.date[1], c.date[2], c.date[3], c.date[4], c.second);
        case Cell::Kind::Number:
            break;
        }
        const DateShape shape = styles_.shapeOfXf(c.xf);
        if ((shape.date || shape.time) && std::isfinite(c.number) && std::fabs(c.number) < 3e6) {
            const double days = std::floor(c.number);
            const QDate date = settings_.origin.addDays(static_cast<qint64>(days));
            const auto seconds = static_cast<int>(std::lround((c.number - days) * 86400.0));
            const QTime time = QTime(0, 0).addSecs(std::min(seconds, 86399));
            const QLocale locale = QLocale::system();
            if (!shape.date) return locale.toString(time, QLocale::ShortFormat);
            if (shape.time && seconds > 0)
                return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(time, QLocale::ShortFormat);
            return locale.toString(date, QLocale::ShortFormat);
        }
        return spreadsheetNumberText(c.number);
    }

private:

    RowSink sink_;
    LateSink lateSink_;
    SpreadsheetDetails details_;
    int lateSheet_;
    std::vector<SpreadsheetFormulaCell>::const_iterator lateAt_;
    std::map<std::tuple<int, ss::row_t, ss::col_t>, size_t> lateFormats_;
    static constexpr uint32_t kOwnString = 0x80000000u;
    StringPool pool_;
    StringPool own_;
    StringPool* sharedStrings_;
    std::function<void(uint32_t)> awaitString_;
    Strings strings_;
    Styles styles_;
    Settings settings_;
    References references_;
    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::vector<QString> names_;
    int sheet_ = -1;
    int lastSheet_ = -1;
    ss::row_t row_ = -1;
    std::vector<Cell> cells_;
    Cell scratch_;
    std::map<ss::col_t, std::pair<Cell, ss::row_t>> fills_;
    bool textsWanted_ = true;
    bool pieces_ = false;
    bool pieceStart_ = false;
    bool odsPiece_ = false;
    int pieceSheet_ = -1;
    int64_t pieceFirst_ = 0;
    const OdsPieces::Row* pieceRows_ = nullptr;
    size_t pieceRowCount_ = 0;
    bool dropStrings_ = false;
    QString rowText_;
    std::vector<std::pair<qsizetype, qsizetype>> spans_;  // per field: start and length in rowText_
    QStringDecoder utf8_{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    std::vector<QStringView> views_;
};

Sheet::Sheet(Reader& reader, int index) : reader_(reader), index_(index) {}

void Sheet::set_auto(ss::row_t row, ss::col_t col, std::string_view s) {
    Cell& c = reader_.cell(index_, reader_.placed(index_, row), col);
    c.kind = Cell::Kind::String;
    c.string = reader_.addString(s);
}
void Sheet::set_string(ss::row_t row, ss::col_t col, ss::string_id_t sindex) {
    Cell& c = reader_.cell(index_, reader_.placed(index_, row), col);
    if (reader_.pool().dropped(static_cast<uint32_t>(sindex))) throw XlsxPieces::Unsound{};  // see Reader::string
    c.kind = Cell::Kind::String;
    c.string = sindex;
}
void Sheet::set_value(ss::row_t row, ss::col_t col, double value) {
    Cell& c = reader_.cell(index_, reader_.placed(index_, row), col);
    c.kind = Cell::Kind::Number;
    c.number = value;
}
void Sheet::set_bool(ss::row_t row, ss::col_t col, bool value) {
    Cell& c = reader_.cell(index_, reader_.placed(index_, row), col);
    c.kind = Cell::Kind::Bool;
    c.number = value ? 1 : 0;
}
void Sheet::set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour, int minute,
                          double second) {
    Cell& c = reader_.cell(index_, reader_.placed(index_, row), col);
    c.kind = Cell::Kind::DateTime;
    c.date[0] = year;
    c.date[1] = month;
    c.date[2] = day;
    c.date[3] = hour;
    c.date[4] = minute;
    c.second = second;
}
void Sheet::set_format(ss::row_t row, ss::col_t col, size_t xf) {
    reader_.cell(index_, reader_.placed(index_, row), col).xf = xf;
}
void Sheet::fill_down_cells(ss::row_t row, ss::col_t col, ss::row_t count) {
    reader_.fillDown(index_, reader_.placed(index_, row), col, count);
}
void Sheet::Formula::set_result_string(std::string_view value) {
    result_.kind = Cell::Kind::String;
    result_.string = sheet_.reader_.addString(value);
}
void Sheet::Formula::set_position(ss::row_t row, ss::col_t col) {
    placeAt(sheet_.reader_.placed(sheet_.index_, row), col);
}
void Sheet::Formula::commit() { sheet_.reader_.formulaResult(sheet_.index_, row_, col_, result_); }

// A piece's rows read on another thread: what the library says of them is
// kept in order and told to the reader afterwards, just as the library
// would have told it. The library's tokenising, most of a piece's time,
// then runs beside the reader's reading of the piece before.
class Recorder : public ss::iface::import_factory {
public:
    Recorder(const std::vector<QString>& names, const std::atomic<bool>& stop)
        : names_(names), stop_(stop), strings_(*this) {
        styles_.freeze();
        for (size_t i = 0; i < names_.size(); ++i)
            sheets_.push_back(std::make_unique<SheetOf>(*this, static_cast<int>(i)));
    }
    // Its parts name it.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    void clear() {
        events_.clear();
        texts_.clear();
        dates_.clear();
        added_ = 0;
    }
    // Tells the reader the piece, in the order it was read.
    void replay(Reader& reader) const {
        std::vector<size_t> added;
        for (const Event& e : events_) {
            if (e.op() == Op::AddString) {
                added.push_back(reader.get_shared_strings()->add(text(e)));
                continue;
            }
            ss::iface::import_sheet* sheet = reader.get_sheet(static_cast<ss::sheet_t>(e.sheet()));
            if (!sheet) throw XlsxPieces::Unsound{};
            switch (e.op()) {
            case Op::Auto:
                sheet->set_auto(e.row, e.col, text(e));
                break;
            case Op::String:
                sheet->set_string(e.row, e.col, e.value());
                break;
            case Op::AddedString:
                if (e.value() >= added.size()) throw XlsxPieces::Unsound{};
                sheet->set_string(e.row, e.col, added[e.value()]);
                break;
            case Op::Value:
                sheet->set_value(e.row, e.col, e.number());
                break;
            case Op::Bool:
                sheet->set_bool(e.row, e.col, e.value() != 0);
                break;
            case Op::DateTime: {
                const Date& d = dates_[e.value()];
                sheet->set_date_time(e.row, e.col, d.parts[0], d.parts[1], d.parts[2], d.parts[3], d.parts[4],
                                     d.second);
                break;
            }
            case Op::Format:
                sheet->set_format(e.row, e.col, e.value());
                break;
            case Op::FillDown:
                sheet->fill_down_cells(e.row, e.col, static_cast<ss::row_t>(e.value()));
                break;
            case Op::Position:
                sheet->get_formula()->set_position(e.row, e.col);
                break;
            case Op::ResultString:
                sheet->get_formula()->set_result_string(text(e));
                break;
            case Op::ResultValue:
                sheet->get_formula()->set_result_value(e.number());
                break;
            case Op::ResultBool:
                sheet->get_formula()->set_result_bool(e.value() != 0);
                break;
            case Op::ResultEmpty:
                sheet->get_formula()->set_result_empty();
                break;
            case Op::Commit:
                sheet->get_formula()->commit();
                break;
            case Op::AddString:
                break;
            }
        }
    }

    ss::iface::import_global_settings* get_global_settings() override { return &settings_; }
    ss::iface::import_shared_strings* get_shared_strings() override { return &strings_; }
    ss::iface::import_styles* get_styles() override { return &styles_; }
    ss::iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &references_;
    }
    // Every piece lists the sheets the first reading found; one more is
    // not a piece of the same workbook.
    ss::iface::import_sheet* append_sheet(ss::sheet_t index, std::string_view) override {
        if (index < 0 || static_cast<size_t>(index) >= sheets_.size()) throw XlsxPieces::Unsound{};
        return sheets_[static_cast<size_t>(index)].get();
    }
    ss::iface::import_sheet* get_sheet(std::string_view name) override {
        const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == wanted) return sheets_[i].get();
        return nullptr;
    }
    ss::iface::import_sheet* get_sheet(ss::sheet_t index) override {
        if (index < 0 || static_cast<size_t>(index) >= sheets_.size()) return nullptr;
        return sheets_[static_cast<size_t>(index)].get();
    }
    void finalize() override {}

private:
    enum class Op : uint8_t {
        AddString, Auto, String, AddedString, Value, Bool, DateTime, Format, FillDown,
        Position, ResultString, ResultValue, ResultBool, ResultEmpty, Commit
    };
    // 24 bytes: a piece's events take about twice its XML.
    struct Event {
        ss::row_t row;
        ss::col_t col;
        uint32_t sheetOp;  // the sheet (plus one) above the operation's 8 bits
        uint32_t length;   // of a text, which starts at `value` in texts_
        uint64_t payload;  // a number's bits or a value
        Op op() const { return static_cast<Op>(sheetOp & 0xFF); }
        int sheet() const { return static_cast<int>(sheetOp >> 8) - 1; }
        double number() const { return std::bit_cast<double>(payload); }
        size_t value() const { return static_cast<size_t>(payload); }
    };
    struct Date {
        int parts[5];
        double second;
    };
    // The numbers of strings added in the piece (inline ones) beside the
    // file's shared strings: the reader adds them again as it is told.
    static constexpr size_t kAdded = size_t{1} << 40;

    void record(Op op, int sheet, ss::row_t row, ss::col_t col, double number = 0, size_t value = 0) {
        if ((events_.size() & 0xFFFF) == 0xFFFF && stop_.load(std::memory_order_relaxed)) throw StopReading{};
        if (sheet >= (1 << 23)) throw XlsxPieces::Unsound{};
        const uint32_t sheetOp = (static_cast<uint32_t>(sheet + 1) << 8) | static_cast<uint32_t>(op);
        const bool isNumber = op == Op::Value || op == Op::ResultValue;
        events_.push_back({row, col, sheetOp, 0, isNumber ? std::bit_cast<uint64_t>(number) : uint64_t{value}});
    }
    void recordText(Op op, int sheet, ss::row_t row, ss::col_t col, std::string_view s) {
        record(op, sheet, row, col, 0, texts_.size());
        events_.back().length = static_cast<uint32_t>(std::min<size_t>(s.size(), UINT32_MAX));
        texts_.append(s.substr(0, events_.back().length));
    }
    std::string_view text(const Event& e) const { return std::string_view(texts_).substr(e.value(), e.length); }

    class StringsOf : public PlainStrings {
    public:
        explicit StringsOf(Recorder& r) : r_(r) {}
        size_t append(std::string_view s) override {
            r_.recordText(Op::AddString, -1, 0, 0, s);
            return kAdded + r_.added_++;
        }

    private:
        Recorder& r_;
    };

    class SheetOf : public ss::iface::import_sheet {
    public:
        SheetOf(Recorder& r, int index) : r_(r), index_(index), formula_(*this) {}
        ss::iface::import_formula* get_formula() override { return &formula_; }
        void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override {
            r_.recordText(Op::Auto, index_, row, col, s);
        }
        void set_string(ss::row_t row, ss::col_t col, ss::string_id_t sindex) override {
            if (sindex >= kAdded)
                r_.record(Op::AddedString, index_, row, col, 0, sindex - kAdded);
            else
                r_.record(Op::String, index_, row, col, 0, sindex);
        }
        void set_value(ss::row_t row, ss::col_t col, double value) override {
            r_.record(Op::Value, index_, row, col, value);
        }
        void set_bool(ss::row_t row, ss::col_t col, bool value) override {
            r_.record(Op::Bool, index_, row, col, 0, value ? 1 : 0);
        }
        void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour, int minute,
                           double second) override {
            r_.record(Op::DateTime, index_, row, col, 0, r_.dates_.size());
            r_.dates_.push_back({{year, month, day, hour, minute}, second});
        }
        void set_format(ss::row_t row, ss::col_t col, size_t xf) override {
            r_.record(Op::Format, index_, row, col, 0, xf);
        }
        void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, size_t) override {}
        void fill_down_cells(ss::row_t row, ss::col_t col, ss::row_t count) override {
            if (count < 0) return;  // the reader passes those over
            r_.record(Op::FillDown, index_, row, col, 0, static_cast<size_t>(count));
        }
        ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

    private:
        class FormulaOf : public ss::iface::import_formula {
        public:
            explicit FormulaOf(SheetOf& s) : s_(s) {}
            void set_position(ss::row_t row, ss::col_t col) override {
                s_.r_.record(Op::Position, s_.index_, row, col);
            }
            void set_formula(ss::formula_grammar_t, std::string_view) override {}
            void set_shared_formula_index(size_t) override {}
            void set_result_string(std::string_view value) override {
                s_.r_.recordText(Op::ResultString, s_.index_, 0, 0, value);
            }
            void set_result_value(double value) override { s_.r_.record(Op::ResultValue, s_.index_, 0, 0, value); }
            void set_result_bool(bool value) override {
                s_.r_.record(Op::ResultBool, s_.index_, 0, 0, 0, value ? 1 : 0);
            }
            void set_result_empty() override { s_.r_.record(Op::ResultEmpty, s_.index_, 0, 0); }
            void commit() override { s_.r_.record(Op::Commit, s_.index_, 0, 0); }

        private:
            SheetOf& s_;
        };
        Recorder& r_;
        int index_;
        FormulaOf formula_;
    };

    std::vector<QString> names_;
    const std::atomic<bool>& stop_;
    StringsOf strings_;
    Styles styles_;
    Settings settings_;
    References references_;
    std::vector<std::unique_ptr<SheetOf>> sheets_;
    std::vector<Event> events_;
    std::string texts_;
    std::vector<Date> dates_;
    size_t added_ = 0;
};

bool isOds(const QString& fileName) { return QFileInfo(fileName).suffix().compare(QStringLiteral("ods"), Qt::CaseInsensitive) == 0; }

QString damagedText(const QString& fileName) {
    return translate(QStringLiteral("Не удалось прочитать таблицу из файла «%1»: файл повреждён или это не "
                                    "таблица .xlsx или .ods."))
        .arg(QFileInfo(fileName).fileName());
}

// Runs the library over the file. False when the reading was stopped.
// The library reads the file itself, part by part, rather than from a
// mapping of it: a mapped file's pages stay resident for the whole
// reading (34 MB for a million rows). With `pieced`, an .xlsx file's large
// parts go to the library in pieces (see XlsxPieces): parts inflating to
// more than cutAbove, in pieces of about pieceBytes (an .xlsx file's of
// half that: the library reads two of its row pieces at once, and each
// piece's reading holds it two or three times over).
std::atomic<size_t> cutAbove{16u << 20};
std::atomic<size_t> pieceBytes{4u << 20};

// The library's reading of a piece: whatever fails in it (the library's own
// checks of the rows' numbers, a damaged part) is left to the reading of the
// whole file to tell (it reads what it can or says what is wrong); a stop,
// a full pool and our own errors go on as they are.
template <class Work>
void inPiece(const Work& work) {
    try {
        work();
    } catch (const StopReading&) {
        throw;
    } catch (const StringPool::Full&) {
        throw;
    } catch (const AppError&) {
        throw;
    } catch (const std::exception&) {
        throw XlsxPieces::Unsound{};
    }
}

bool readFile(const QString& fileName, Reader& reader, bool pieced = false) {
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(
                translate(QStringLiteral("Файл «%1» не удаётся открыть.")).arg(QFileInfo(fileName).fileName()));
        if (file.size() == 0) throw AppError(damagedText(fileName));
    }
    const std::string path = QFile::encodeName(fileName).toStdString();
    // The library's checks of the XML's element order cost a tenth of its
    // time and only turn a damaged part into another error.
    orcus::config config(isOds(fileName) ? orcus::format_t::ods : orcus::format_t::xlsx);
    config.structure_check = false;
    try {
        if (isOds(fileName)) {
            if (pieced) reader.dropStringsOfPastRows();
            if (auto pieces = pieced ? OdsPieces::open(fileName, cutAbove, pieceBytes) : nullptr) {
                // As with an .xlsx file's pieces, whatever fails in them is
                // left to the reading of the whole file to tell.
                reader.beginPieces(false);
                try {
                    pieces->forEachPiece([&](const OdsPieces::Piece& piece) {
                        reader.beginOdsPiece(piece.sheet, piece.firstRow, piece.rows->data(), piece.rows->size());
                        inPiece([&] {
                            orcus::orcus_ods filter(&reader);
                            filter.set_config(config);
                            filter.read_stream(piece.document);
                        });
                    });
                } catch (const XlsxPieces::Unreadable&) {
                    throw XlsxPieces::Unsound{};
                }
                reader.endPieces();
            } else {
                // The pieces refuse such a file, so only the whole reading looks.
                if (odsHasTableInCell(fileName))
                    throw AppError(
                        translate(QStringLiteral("Файл «%1» не импортирован: в ячейке его таблицы есть вложенная "
                                                 "таблица. Уберите ее (или сохраните лист в формате .xlsx или .csv) и "
                                                 "повторите."))
                            .arg(QFileInfo(fileName).fileName()));
                orcus::orcus_ods filter(&reader);
                filter.set_config(config);
                filter.read_file(path);
            }
        } else if (auto pieces = pieced ? XlsxPieces::open(fileName, cutAbove, std::max<size_t>(1, pieceBytes / 2)) : nullptr) {
            auto read = [&](ss::iface::import_factory& into, std::string_view workbook) {
                inPiece([&] {
                    orcus::orcus_xlsx filter(&into);
                    filter.set_config(config);
                    filter.read_stream(workbook);
                });
            };
            read(reader, pieces->skeleton());
            // The strings are read on a thread of their own, into this
            // reader's pool, while this thread reads the rows; a row waits
            // for a string only when its cells are written aside.
            StringPool& pool = reader.pool();
            pool.share();
            std::atomic<bool> stop{false};
            std::atomic<bool> stringsDone{false};
            std::exception_ptr stringsFailure;
            std::thread strings([&] {
                try {
                    Reader other([](int, const std::vector<QStringView>&, bool, const std::vector<Cell>&) {},
                                 [&] {
                                     if (stop.load()) throw StopReading{};
                                 },
                                 {}, {}, -1, &pool);
                    read(other, pieces->skeleton());
                    other.beginPieces();
                    pieces->forEachPiece(XlsxPieces::Part::Strings, [&](std::string_view workbook) {
                        other.beginPiece();
                        read(other, workbook);
                    });
                    other.endPieces();
                } catch (...) {
                    stringsFailure = std::current_exception();
                }
                stringsDone.store(true, std::memory_order_release);
            });
            struct Join {
                Reader& reader;
                std::atomic<bool>& stop;
                std::thread& thread;
                ~Join() {
                    stop = true;
                    if (thread.joinable()) thread.join();
                    reader.awaitStrings({});
                }
            } join{reader, stop, strings};
            reader.awaitStrings([&](uint32_t id) {
                while (id >= pool.published() && !stringsDone.load(std::memory_order_acquire))
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            });
            reader.beginPieces();
            try {
                // The library reads the pieces on two threads, each its
                // next but one into a Recorder, and this thread tells the
                // reader each piece's recording in turn.
                struct Worker {
                    Recorder recorder;
                    std::string workbook;
                    std::thread thread;
                    std::exception_ptr failure;
                };
                std::array<Worker, 2> workers{Worker{Recorder(reader.names(), stop), {}, {}, {}},
                                              Worker{Recorder(reader.names(), stop), {}, {}, {}}};
                struct Finish {
                    std::atomic<bool>& stop;
                    std::array<Worker, 2>& workers;
                    ~Finish() {
                        for (Worker& w : workers)
                            if (w.thread.joinable()) {
                                stop = true;
                                w.thread.join();
                            }
                    }
                } finish{stop, workers};
                auto tell = [&](Worker& w) {
                    if (!w.thread.joinable()) return;
                    w.thread.join();
                    if (w.failure) std::rethrow_exception(w.failure);
                    reader.beginPiece();
                    inPiece([&] { w.recorder.replay(reader); });
                };
                size_t count = 0;
                pieces->forEachPiece(XlsxPieces::Part::Rows, [&](std::string_view workbook) {
                    Worker& w = workers[count++ % 2];
                    tell(w);
                    w.workbook.assign(workbook);
                    w.recorder.clear();
                    w.thread = std::thread([&] {
                        try {
                            read(w.recorder, w.workbook);
                        } catch (...) {
                            w.failure = std::current_exception();
                        }
                    });
                });
                tell(workers[count % 2]);
                tell(workers[(count + 1) % 2]);
                reader.endPieces();
            } catch (const XlsxPieces::Unreadable&) {
                throw XlsxPieces::Unsound{};
            }
            strings.join();
            if (stringsFailure) {
                try {
                    std::rethrow_exception(stringsFailure);
                } catch (const XlsxPieces::Unreadable&) {
                    throw XlsxPieces::Unsound{};
                }
            }
        } else {
            orcus::orcus_xlsx filter(&reader);
            filter.set_config(config);
            filter.read_file(path);
        }
    } catch (const StopReading&) {
        return false;
    } catch (const XlsxPieces::Unsound&) {
        throw;
    } catch (const StringPool::Full&) {
        throw AppError(translate(QStringLiteral("Таблица в файле «%1» слишком велика для импорта."))
                           .arg(QFileInfo(fileName).fileName()));
    } catch (const AppError&) {
        throw;
    } catch (const std::exception&) {
        throw AppError(damagedText(fileName));
    }
    if (reader.names().empty()) throw AppError(damagedText(fileName));
    return true;
}

// Rows of text in one buffer: the reading thread fills a batch, the
// caller's thread reads it and gives it back for the next rows.
class RowBatch {
public:
    void addRow(const std::vector<QStringView>& fields) {
        for (const QStringView f : fields) {
            text_.append(f);
            fieldEnds_.push_back(static_cast<size_t>(text_.size()));
        }
        rowEnds_.push_back(fieldEnds_.size());
    }
    size_t rows() const { return rowEnds_.size(); }
    void row(size_t r, std::vector<QStringView>& out) const {
        out.clear();
        const size_t first = r == 0 ? 0 : rowEnds_[r - 1];
        size_t from = first == 0 ? 0 : fieldEnds_[first - 1];
        for (size_t f = first; f < rowEnds_[r]; ++f) {
            out.emplace_back(text_.constData() + from, static_cast<qsizetype>(fieldEnds_[f] - from));
            from = fieldEnds_[f];
        }
    }
    void clear() {
        text_.resize(0);
        fieldEnds_.clear();
        rowEnds_.clear();
    }

private:
    QString text_;
    std::vector<size_t> fieldEnds_;
    std::vector<size_t> rowEnds_;
};

constexpr size_t kBatchRows = 1024;

// After a reading: the freed pool blocks and part buffers back to the
// system. Once the library has freed a buffer of tens of MB, the C library
// keeps later blocks of a few MB in its heap instead of mapping them apart,
// and a freed heap stays resident: the import's reading would then come on
// top of the analysis' (80 MB more for a million rows).
void releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The batches between the two threads: a few at most wait, so the rows in
// flight stay a few thousand.
class RowChannel {
public:
    enum class Next { Batch, Waiting, End };

    // The reading thread. False when the caller has stopped.
    bool push(RowBatch& batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return full_.size() < kDepth || stopped_; });
        if (stopped_) return false;
        full_.push_back(std::move(batch));
        if (!free_.empty()) {
            batch = std::move(free_.back());
            free_.pop_back();
        } else {
            batch = RowBatch();
        }
        batch.clear();
        changed_.notify_all();
        return true;
    }
    void finish() {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    bool stopped() const {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

    // The caller's thread: the next batch, or Waiting after a while without
    // one (for the progress and its cancel), or End.
    Next pop(RowBatch& out) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !full_.empty() || finished_; }))
            return Next::Waiting;
        if (full_.empty()) return Next::End;
        out = std::move(full_.front());
        full_.pop_front();
        changed_.notify_all();
        return Next::Batch;
    }
    void recycle(RowBatch& batch) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(batch));
        batch = RowBatch();
    }
    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    static constexpr size_t kDepth = 4;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<RowBatch> full_;
    std::vector<RowBatch> free_;
    bool finished_ = false;
    bool stopped_ = false;
};

}  // namespace

void setSpreadsheetPieceSizes(size_t above, size_t piece) {
    cutAbove = above;
    pieceBytes = piece;
}

QString spreadsheetNumberText(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

QString spreadsheetDateText(int year, int month, int day, int hour, int minute, double second) {
    const QLocale locale = QLocale::system();
    const QDate date(year, month, day);
    const QTime time(hour, minute, static_cast<int>(second));
    if (!date.isValid()) return time.isValid() ? locale.toString(time, QLocale::ShortFormat) : QString();
    if (time.isValid() && (hour != 0 || minute != 0 || second >= 1))
        return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(time, QLocale::ShortFormat);
    return locale.toString(date, QLocale::ShortFormat);
}

namespace {

std::vector<SpreadsheetSheet> readSheets(const QString& fileName, int previewRows, const SheetProgressFn& progress,
                                         bool pieced) {
    // Per sheet: the rows holding anything, and the preview's rows kept as
    // cells with their row, made text at the end, when the styles are known.
    struct PreviewRow {
        ss::row_t row;
        std::vector<Cell> cells;
        std::map<ss::col_t, QString> formulas;
    };
    struct Seen {
        std::vector<ss::row_t> filled;
        std::vector<PreviewRow> preview;
        int columns = 0;
        std::vector<SpreadsheetFormulaCell> formulas;
    };
    std::vector<Seen> seen;
    auto at = [&](int sheet) -> Seen& {
        if (seen.size() <= static_cast<size_t>(sheet)) seen.resize(static_cast<size_t>(sheet) + 1);
        return seen[static_cast<size_t>(sheet)];
    };
    // Every row's cells go to the sheet's spool as they come.
    std::vector<std::shared_ptr<SpreadsheetSpool>> spools;
    auto spoolOf = [&](int sheet) -> SpreadsheetSpool& {
        if (spools.size() <= static_cast<size_t>(sheet)) spools.resize(static_cast<size_t>(sheet) + 1);
        auto& spool = spools[static_cast<size_t>(sheet)];
        if (!spool) spool = std::make_shared<SpreadsheetSpool>();
        return *spool;
    };
    qint64 rowsSeen = 0;
    auto tick = [&] {
        if (progress && !progress(0, 0)) throw StopReading{};
    };
    Reader* self = nullptr;
    const std::function<std::string_view(uint32_t)> stringOf = [&](uint32_t id) { return self->string(id); };
    Reader reader(
        [&](int sheet, const std::vector<QStringView>& fields, bool blank, const std::vector<Cell>& cells) {
            Seen& s = at(sheet);
            const ss::row_t row = self->row();
            spoolOf(sheet).addRow(row, cells, stringOf);
            if (blank && s.preview.empty()) return;  // before the first row holding anything
            if (!blank) {
                s.filled.push_back(row);
                s.columns = std::max(s.columns, static_cast<int>(fields.size()));
            }
            if (static_cast<int>(s.preview.size()) < previewRows) {
                s.preview.push_back({row, cells, {}});
                self->keepStrings(s.preview.back().cells);
            }
            if ((++rowsSeen & 0xFFF) == 0) tick();
        },
        tick,
        [&](int sheet, ss::row_t row, ss::col_t col, const QString& text) {
            if (sheet < 0 || text.isEmpty()) return;
            Seen& s = at(sheet);
            s.formulas.push_back({row, col, text});
            s.columns = std::max(s.columns, col + 1);
            for (PreviewRow& p : s.preview)
                if (p.row == row) p.formulas[col] = text;
        });
    self = &reader;
    reader.widthsOnly();
    if (!readFile(fileName, reader, pieced)) throw ImportCancelled();
    const std::vector<uint8_t> formats = reader.cellFormats();
    std::vector<SpreadsheetSheet> sheets(reader.names().size());
    for (size_t i = 0; i < sheets.size(); ++i) {
        SpreadsheetSheet& out = sheets[i];
        Seen& s = at(static_cast<int>(i));
        out.name = reader.names()[i];
        std::sort(s.formulas.begin(), s.formulas.end(),
                  [](const auto& a, const auto& b) { return std::tie(a.row, a.column) < std::tie(b.row, b.column); });
        for (const SpreadsheetFormulaCell& f : s.formulas) s.filled.push_back(f.row);
        std::sort(s.filled.begin(), s.filled.end());
        s.filled.erase(std::unique(s.filled.begin(), s.filled.end()), s.filled.end());
        out.rows = static_cast<qint64>(s.filled.size());
        out.columns = s.columns;
        for (const PreviewRow& p : s.preview) {
            QStringList row;
            for (int c = 0; c < s.columns; ++c) {
                const auto f = p.formulas.find(c);
                if (f != p.formulas.end())
                    row << f->second;
                else
                    row << (static_cast<size_t>(c) < p.cells.size() ? reader.text(p.cells[static_cast<size_t>(c)])
                                                                    : QString());
            }
            out.preview << row;
        }
        // Blank rows at the end of the preview: the sheet went on, but never
        // with anything.
        while (!out.preview.isEmpty() && std::all_of(out.preview.last().begin(), out.preview.last().end(),
                                                     [](const QString& f) { return f.isEmpty(); }))
            out.preview.removeLast();
        auto details = std::make_shared<SpreadsheetSheetDetails>();
        details->formulas = std::move(s.formulas);
        details->cellFormats = formats;
        details->origin = reader.origin();
        // A sheet without a row has an empty spool.
        SpreadsheetSpool& spool = spoolOf(static_cast<int>(i));
        spool.finish();
        if (spool.usable()) details->spool = spools[i];
        out.details = std::move(details);
    }
    return sheets;
}


}  // namespace

std::vector<SpreadsheetSheet> readSpreadsheetSheets(const QString& fileName, int previewRows,
                                                    const SheetProgressFn& progress) {
    struct Release {
        ~Release() { releaseFreedMemory(); }
    } release;
    try {
        return readSheets(fileName, previewRows, progress, true);
    } catch (const XlsxPieces::Unsound&) {
        releaseFreedMemory();
        return readSheets(fileName, previewRows, progress, false);
    }
}

namespace {

// The rows of a sheet from the spool its first reading wrote: the library's
// work is not done twice, and the rows come as fast as a CSV file's.
bool replaySpool(const SpreadsheetSpool& spool, int sheet, int columns, qint64 totalRows,
                 const SpreadsheetDetails& details, const SheetRowFn& visit, const SheetProgressFn& progress) {
    qint64 done = 0;
    bool started = false;
    bool stopped = false;
    const QString empty;
    std::vector<QStringView> padded;
    Reader reader(
        [&](int, const std::vector<QStringView>& fields, bool blank, const std::vector<Cell>&) {
            if (blank && !started) return;
            started = true;
            const std::vector<QStringView>* row = &fields;
            if (!fields.empty() && static_cast<int>(fields.size()) < columns) {
                padded = fields;
                padded.resize(static_cast<size_t>(columns), QStringView(empty));
                row = &padded;
            }
            stopped = !visit(blank ? std::vector<QStringView>{} : *row) ||
                      ((++done & 0xFFF) == 0 && progress && !progress(done, totalRows));
        },
        [] {}, {}, details, sheet);
    try {
        spool.forEachRow(reader.pool(), [&](int64_t row, std::vector<Cell>& cells) {
            reader.replayRow(sheet, static_cast<ss::row_t>(row), cells);
            return !stopped;
        });
    } catch (const SpreadsheetSpool::SpoolUnreadable&) {
        // Our own file, read back: only a failing disk gets here.
        throw AppError(translate(QStringLiteral("Не удалось прочитать временный файл импорта таблицы.")));
    }
    return !stopped;
}

}  // namespace

bool forEachSpreadsheetRow(const QString& fileName, int sheet, int columns, qint64 totalRows,
                           const SpreadsheetDetails& details, const SheetRowFn& visit,
                           const SheetProgressFn& progress) {
    if (details && details->spool)
        return replaySpool(*details->spool, sheet, columns, totalRows, details, visit, progress);
    // The library reads on a thread of its own and hands the rows over in
    // batches, so that its reading and the caller's writing of the rows go
    // on at once. A stop on either side ends the other: the caller's by an
    // exception thrown out of the library's callbacks, the reading's by the
    // end of the batches.
    RowChannel channel;
    std::exception_ptr failure;
    std::thread reading([&] {
        try {
            RowBatch batch;
            bool started = false;
            Reader reader(
                [&](int s, const std::vector<QStringView>& fields, bool blank, const std::vector<Cell>&) {
                    if (s != sheet) return;
                    if (blank && !started) return;
                    started = true;
                    batch.addRow(blank ? std::vector<QStringView>{} : fields);
                    if (batch.rows() >= kBatchRows && !channel.push(batch)) throw StopReading{};
                },
                [&] {
                    if (channel.stopped()) throw StopReading{};
                },
                {}, details, sheet);
            if (readFile(fileName, reader) && batch.rows() > 0) channel.push(batch);
        } catch (...) {
            failure = std::current_exception();
        }
        channel.finish();
    });
    // Whatever leaves this function, the reading ends first.
    struct Join {
        RowChannel& channel;
        std::thread& thread;
        ~Join() {
            channel.stop();
            if (thread.joinable()) thread.join();
            releaseFreedMemory();
        }
    } join{channel, reading};

    qint64 done = 0;
    bool stopped = false;
    std::vector<QStringView> fields;
    const QString empty;
    RowBatch batch;
    while (!stopped) {
        const RowChannel::Next next = channel.pop(batch);
        if (next == RowChannel::Next::End) break;
        if (next == RowChannel::Next::Waiting) {
            // The library is still on the file's strings or inflating a part.
            stopped = progress && !progress(done, totalRows);
            continue;
        }
        for (size_t r = 0; r < batch.rows() && !stopped; ++r) {
            batch.row(r, fields);
            if (!fields.empty() && static_cast<int>(fields.size()) < columns)
                fields.resize(static_cast<size_t>(columns), QStringView(empty));
            stopped = !visit(fields) || ((++done & 0xFFF) == 0 && progress && !progress(done, totalRows));
        }
        channel.recycle(batch);
    }
    channel.stop();
    reading.join();
    if (failure) std::rethrow_exception(failure);
    return !stopped;
}

}  // namespace tarnwick
