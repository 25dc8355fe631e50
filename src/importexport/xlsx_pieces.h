// An .xlsx file handed to the library in pieces. The library inflates every
// part it reads into one buffer, 224 MB for the sheet of a million rows and
// 120 MB for its strings. Instead it first reads a copy of the workbook in
// which the sheets' rows and the strings are left out, then the same
// workbook again and again, each time with one part holding the next few MB
// of whole rows (<row>...</row>) or strings (<si>...</si>). The pieces are cut only after those elements' end tags; every cell,
// string, style and formula is still read by the library.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class XlsxPieces {
public:
    // A part that cannot be cut without reading its XML (a comment, a
    // processing instruction or CDATA among the rows), or a piece the
    // library refused (rows that do not say their numbers): the file is
    // read whole instead.
    struct Unsound : std::exception {
        const char* what() const noexcept override { return "part not cut"; }  // notr
    };
    // The file is not an archive that could be read (the library then says
    // so itself).
    struct Unreadable : std::exception {
        const char* what() const noexcept override { return "archive unreadable"; }  // notr
    };

    // Null when nothing needs cutting: no part inflates to more than
    // `above` bytes, or the archive is one this does not follow (zip64,
    // encrypted, another compression): the library reads such a file whole.
    static std::unique_ptr<XlsxPieces> open(const QString& fileName, size_t above, size_t pieceBytes);
    ~XlsxPieces();

    // The workbook with the rows and strings left out.
    const std::string& skeleton() const { return skeleton_; }
    enum class Part { Strings, Rows };
    // Every piece's workbook in turn, of the strings or of the rows (each
    // sheet's in the archive's order); the two may be read at once, on two
    // threads. Throws Unsound or Unreadable, or what `read` throws.
    void forEachPiece(Part part, const std::function<void(std::string_view workbook)>& read) const;

    struct Entry;

private:
    XlsxPieces() = default;
    std::string workbook(size_t cut, std::string_view body) const;
    void cut(Part part, const std::function<bool(std::string&& workbook)>& hand) const;

    QString fileName_;
    size_t pieceBytes_ = 0;
    std::vector<Entry> entries_;
    std::string skeleton_;
};

// Whether an .ods file's content holds a table inside a table's cell (a
// sub-table): the library stops the whole program on one instead of failing
// (an assertion), so such a file is refused before it reads it. False when
// the content cannot be looked through (the library then tells).
bool odsHasTableInCell(const QString& fileName);

// An .ods file handed to the library in pieces: its content.xml again and
// again, each time holding everything of it but the rows of its sheets
// (table:table) and, in one sheet, the next few MB of whole rows; last the
// whole of it without any rows. The rows do not say their numbers: a row's
// place is counted here from the rows before it and their
// table:number-rows-repeated, and each piece says where its rows are, so
// that the reader can check the library's rows against them. Only a plain
// table structure is cut: rows directly in a sheet, no row groups or header
// rows, no table inside a cell, no namespace declared below the root, no
// comment, CDATA or processing instruction in the content; anything else
// is Unsound (the file is read whole).
class OdsPieces {
public:
    // Null when content.xml inflates to `above` bytes or less, or the
    // archive or the root element is one this does not follow.
    static std::unique_ptr<OdsPieces> open(const QString& fileName, size_t above, size_t pieceBytes);
    ~OdsPieces();

    struct Row {
        int64_t first;  // its first row, counted from the piece's first
        int64_t count;  // the rows it stands for
    };
    struct Piece {
        std::string_view document;  // the archive
        int sheet = -1;             // whose rows are in it; -1: none (the last piece)
        int64_t firstRow = 0;       // that sheet's row the piece's first row is
        const std::vector<Row>* rows = nullptr;
    };
    // Every piece in turn. Throws Unsound or Unreadable, or what `read` throws.
    void forEachPiece(const std::function<void(const Piece&)>& read) const;

private:
    struct Cut;
    void cut(const std::function<bool(Cut&&)>& hand) const;
    OdsPieces() = default;
    QString fileName_;
    size_t pieceBytes_ = 0;
    std::vector<XlsxPieces::Entry> entries_;
    size_t content_ = 0;  // content.xml's entry
    std::string table_, office_;  // the namespace prefixes, with their colon
};

}  // namespace tarnwick
