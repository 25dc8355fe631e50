#include "transport/attachments.h"

#include <new>

namespace tarnwick {

std::string AttachmentList::cutFileName(const std::string& name) {
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        // Count UTF-8 lead bytes only, so a character is never split.
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) {
            if (chars == kMaxFileNameChars) return name.substr(0, i);
            ++chars;
        }
    }
    return name;
}

void AttachmentList::addFile(const std::string& path) {
    Attachment rec;
    rec.kind = Attachment::kFile;
    rec.fileName = cutFileName(path);
    items_.push_back(std::move(rec));
}

bool AttachmentList::addData(const std::string& name, const void* bytes, int32_t size) {
    if (size < 0 || (bytes == nullptr && size > 0)) return false;
    try {
        Attachment rec;
        rec.kind = Attachment::kData;
        const auto* p = static_cast<const uint8_t*>(bytes);
        if (size > 0) rec.data.assign(p, p + size);
        rec.fileName = cutFileName(name);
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
    if (&other == this) return;
    clear();
    items_ = other.items_;
}

}  // namespace tarnwick
