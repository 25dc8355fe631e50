/*
 * Fills and copies the ordered attachment records; each record owns its strings and bytes, so the
 * caller's buffers may change afterwards.
 */
#include "transport/attachments.h"

#include <new>

namespace tarnwick {

void AttachmentList::addFile(const std::string& path) {
    Attachment rec;
    rec.kind = Attachment::kFile;
    rec.fileName = path;
    items_.push_back(std::move(rec));
}

bool AttachmentList::addData(const std::string& name, const void* bytes, int32_t size) {
    if (size < 0 || (bytes == nullptr && size > 0)) return false;
    try {
        Attachment rec;
        rec.kind = Attachment::kData;
        const auto* p = static_cast<const uint8_t*>(bytes);
        if (size > 0) rec.data.assign(p, p + size);
        rec.fileName = name;
        // Added last, so a failed allocation leaves the list as it was.
        items_.push_back(std::move(rec));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void AttachmentList::clear() {
    items_.clear();
    items_.shrink_to_fit();
}

void AttachmentList::assign(const AttachmentList& other) {
    // Without this test clear() would empty the source before it is copied.
    if (&other == this) return;
    clear();
    items_ = other.items_;
}

}  // namespace tarnwick
