#include "transport/inline_images.h"

#include "transport/address_helpers.h"

namespace tarnwick {

std::string fileUrlToPath(std::string_view url) {
    // Paths here are absolute from the root: "file:///home/a.png" keeps its
    // leading "/", and the host name "localhost" means this machine.
    if (startsWithNoCase(url, "localhost/")) url.remove_prefix(9);
    std::string out;
    out.reserve(url.size());
    bool inEscape = false;
    std::string escape;  // "%" and the hex digits collected so far
    for (char c : url) {
        if (inEscape) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (hex) {
                escape += c;
                if (escape.size() == 3) {
                    out += static_cast<char>(std::stoi(escape.substr(1), nullptr, 16));
                    inEscape = false;
                }
            } else {
                out += escape;
                out += c;
                inEscape = false;
            }
        } else if (c == '%') {
            inEscape = true;
            escape = "%";
        } else if (c == '|') {
            out += ':';
        } else {
            out += c;  // "/" is already the local separator
        }
    }
    return out;  // an escape still open at the end is dropped
}

std::string rewriteImgTag(const std::string& tag, const AttachmentList& attachments, AttachmentList& images) {
    const size_t blank = tag.find(' ');
    if (blank == std::string::npos || tag.size() < 2) return tag;
    const size_t end = tag.size() - 1;  // the final ">"

    std::string name;
    bool inValue = false;
    bool srcFound = false;
    size_t valueStart = 0;
    size_t valueEnd = end;
    for (size_t i = blank + 1; i < end; ++i) {
        const char c = tag[i];
        if (!inValue) {
            if (c == '=') {
                if (equalsNoCase(name, "src")) {
                    srcFound = true;
                    valueStart = i + 1;
                }
                name.clear();
                inValue = true;
            } else if (c != ' ') {
                name += c;  // a blank does not clear the name
            }
        } else if (c == ' ') {
            inValue = false;
            if (srcFound) {
                valueEnd = i;
                break;
            }
        }
    }
    if (!srcFound) return tag;

    const std::string prefix = tag.substr(0, valueStart);
    std::string value = tag.substr(valueStart, valueEnd - valueStart);
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
        const size_t close = value.find(value[0], 1);
        if (close == std::string::npos || close != value.size() - 1) return tag;
        value = value.substr(1, value.size() - 2);
    } else {
        for (char c : value) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == ':' || c == '_';
            if (!ok) return tag;
        }
    }
    if (!startsWithNoCase(value, "file://")) return tag;

    const std::string path = fileUrlToPath(std::string_view(value).substr(7));
    const std::string rest = tag.substr(valueEnd);
    const auto& files = attachments.items();
    for (size_t k = files.size(); k > 0; --k) {
        if (files[k - 1].fileName == path) {
            return prefix + "\"cid:file" + std::to_string(k) + "\"" + rest;
        }
    }
    images.addFile(path);
    return prefix + "\"cid:image" + std::to_string(images.count()) + "\"" + rest;
}

void rewriteBodyImages(std::vector<std::string>& body, const AttachmentList& attachments, AttachmentList& images) {
    std::string out;
    std::string tag;
    for (size_t li = body.size(); li > 0; --li) {
        std::string& line = body[li - 1];
        if (line.find('<') == std::string::npos) continue;
        out.clear();
        bool inTag = false;
        for (char c : line) {
            if (!inTag) {
                if (c == '<') {
                    inTag = true;
                    tag.assign(1, c);
                } else {
                    out += c;
                }
                continue;
            }
            tag += c;
            if (c == '>') {
                const bool img = tag.size() >= 5 && equalsNoCase(std::string_view(tag).substr(1, 3), "img") &&
                                 tag[4] == ' ';
                out += img ? rewriteImgTag(tag, attachments, images) : tag;
                inTag = false;
            }
        }
        if (inTag) out += tag;  // a tag spanning lines is left alone
        line.swap(out);
    }
}

void takeOperatorImages(std::vector<std::string>& body, const AttachmentList& attachments, AttachmentList& images) {
    images.clear();
    rewriteBodyImages(body, attachments, images);
}

}  // namespace tarnwick
