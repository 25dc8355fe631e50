/*
 * Stores a growing list of row IDs in little memory while keeping constant-time access by
 * position. append() gathers IDs in open_, and when 128 are there pack() writes them as distances
 * into bytes_ and notes the block's first ID, offset and width. Since every packed block holds
 * exactly 128 IDs, at() finds the right one by division alone.
 */
#include "contacts/row_ids.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarnwick {

RowIds::RowIds(const std::vector<qint64>& ids) {
    for (const qint64 id : ids) append(id);
}

void RowIds::append(qint64 id) {
    open_.push_back(id);
    ++count_;
    if (static_cast<qint64>(open_.size()) == kBlock) pack();
}

void RowIds::pack() {
    Block block;
    block.first = open_.front();
    // Distances may be negative: the IDs need not come in order.
    qint64 low = 0;
    qint64 high = 0;
    for (const qint64 id : open_) {
        low = std::min(low, id - block.first);
        high = std::max(high, id - block.first);
    }
    // 128 consecutive rising IDs have distances 0..127, which just fit one signed byte; a single
    // distance of 128 makes the whole block take two bytes per ID.
    block.width = low >= INT8_MIN && high <= INT8_MAX     ? 1
                  : low >= INT16_MIN && high <= INT16_MAX ? 2
                  : low >= INT32_MIN && high <= INT32_MAX ? 4
                                                          : 8;
    block.offset = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + open_.size() * block.width);
    uint8_t* out = bytes_.data() + block.offset;
    for (const qint64 id : open_) {
        const qint64 distance = id - block.first;
        switch (block.width) {
        case 1: {
            const int8_t v = static_cast<int8_t>(distance);
            // Values go through memcpy because bytes_ is a plain byte array, not an array of the
            // wider types.
            std::memcpy(out, &v, 1);
            break;
        }
        case 2: {
            const int16_t v = static_cast<int16_t>(distance);
            std::memcpy(out, &v, 2);
            break;
        }
        case 4: {
            const int32_t v = static_cast<int32_t>(distance);
            std::memcpy(out, &v, 4);
            break;
        }
        default:
            std::memcpy(out, &distance, 8);
        }
        out += block.width;
    }
    blocks_.push_back(block);
    open_.clear();
}

qint64 RowIds::at(qint64 position) const {
    if (position < 0 || position >= count_) throw std::out_of_range("RowIds::at");
    const size_t b = static_cast<size_t>(position / kBlock);
    const size_t i = static_cast<size_t>(position % kBlock);
    // Positions past the packed blocks are in the open tail: with 300 IDs, position 260 is block
    // 2, index 4, and blocks_ holds only two blocks.
    if (b == blocks_.size()) return open_[i];
    const Block& block = blocks_[b];
    const uint8_t* in = bytes_.data() + block.offset + i * block.width;
    switch (block.width) {
    case 1: {
        int8_t v;
        std::memcpy(&v, in, 1);
        return block.first + v;
    }
    case 2: {
        int16_t v;
        std::memcpy(&v, in, 2);
        return block.first + v;
    }
    case 4: {
        int32_t v;
        std::memcpy(&v, in, 4);
        return block.first + v;
    }
    default: {
        qint64 v;
        std::memcpy(&v, in, 8);
        return block.first + v;
    }
    }
}

std::vector<qint64> RowIds::toVector() const {
    std::vector<qint64> ids;
    ids.reserve(static_cast<size_t>(count_));
    for (qint64 i = 0; i < count_; ++i) ids.push_back(at(i));
    return ids;
}

size_t RowIds::bytes() const {
    // Capacity rather than size, since spare room is held as well.
    return blocks_.capacity() * sizeof(Block) + bytes_.capacity() + open_.capacity() * sizeof(qint64);
}

}  // namespace tarnwick
