// AttachmentList: the ordered list of files and in-memory data blocks that a
// message carries. Records are written in list order and numbered from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

struct Attachment {
    static constexpr uint8_t kFile = 0;  // fileName is a path read when the message is written
    static constexpr uint8_t kData = 1;  // Data holds the bytes; fileName is the name sent

    uint8_t kind = kFile;
    std::vector<uint8_t> data;  // kind 1 only; the record owns its copy
    std::string fileName;       // the whole path or name (UTF-8), never cut

    int32_t size() const { return static_cast<int32_t>(data.size()); }
};

using AttachmentVector = std::vector<Attachment>;

class AttachmentList {
public:
    // Appends a file record; always succeeds.
    void addFile(const std::string& path);
    // Appends a data-block record holding its own copy of `size` bytes.
    // False (and nothing added) when the copy cannot be made: no memory,
    // a negative size, or a null pointer with a non-zero size.
    bool addData(const std::string& name, const void* bytes, int32_t size);

    int count() const { return static_cast<int>(items_.size()); }
    bool empty() const { return items_.empty(); }
    // A copy of the record at `index` (0-based); `index` must be valid.
    Attachment get(int index) const { return items_.at(static_cast<size_t>(index)); }
    // The record without copying its bytes; `index` must be valid.
    const Attachment& at(int index) const { return items_.at(static_cast<size_t>(index)); }
    const AttachmentVector& items() const { return items_; }

    void clear();
    // clear(), then add every record of `other` in order (files by name, blocks copied).
    void assign(const AttachmentList& other);

private:
    AttachmentVector items_;
};

}  // namespace tarnwick
