// Zero-filled blocks for fixed-size records (the outgoing server records).
#pragma once

#include <cstddef>
#include <memory>

namespace tarnwick {

// size 0 gives false and leaves block alone; a failed allocation sets block
// to null and gives false; otherwise block points to size zero bytes.
bool AllocZeroed(void*& block, std::size_t size);
// A null block or size 0 gives false; otherwise frees block, nulls it, true.
bool FreeBlock(void*& block, std::size_t size);

// RAII form for callers that own one record: a value-initialised T.
template <typename T>
std::unique_ptr<T> MakeZeroed() {
    return std::make_unique<T>();
}

}  // namespace tarnwick
