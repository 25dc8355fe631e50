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

}  // namespace tarnwick
