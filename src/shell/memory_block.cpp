/*
 * Allocates and frees zero-filled raw blocks through calloc and free.
 */
#include "shell/memory_block.h"

#include <cstdlib>

namespace tarnwick {

bool AllocZeroed(void*& block, std::size_t size) {
    if (size == 0) return false;
    // Overwrites any earlier pointer, so release that block first.
    block = std::calloc(1, size);
    return block != nullptr;
}

bool FreeBlock(void*& block, std::size_t size) {
    if (size == 0 || block == nullptr) return false;
    std::free(block);
    block = nullptr;
    return true;
}

}  // namespace tarnwick
