// The row IDs a run walks, kept compactly: a million IDs of one group are
// mostly neighbours, so each block of them is stored as its first ID and the
// others' distances from it in as few bytes as the block's largest distance
// needs (one byte for rows that follow each other). Read by position.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace tarnwick {

class RowIds {
public:
    RowIds() = default;
    explicit RowIds(const std::vector<qint64>& ids);

    void append(qint64 id);
    qint64 size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The ID at `position`; throws std::out_of_range outside 0..size()-1.
    qint64 at(qint64 position) const;
    std::vector<qint64> toVector() const;
    // Bytes held, for the benchmarks.
    size_t bytes() const;

    friend bool operator==(const RowIds& a, const std::vector<qint64>& b) { return a.toVector() == b; }

private:
    static constexpr qint64 kBlock = 128;
    struct Block {
        qint64 first = 0;
        uint32_t offset = 0;  // into bytes_
        uint8_t width = 0;    // bytes per distance: 1, 2, 4 or 8
    };
    // The full blocks are packed; the last one stays open in `open_`.
    void pack();

    std::vector<Block> blocks_;
    std::vector<uint8_t> bytes_;
    std::vector<qint64> open_;
    qint64 count_ = 0;
};

}  // namespace tarnwick
