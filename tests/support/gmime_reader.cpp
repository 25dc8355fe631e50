/*
 * Turns the raw bytes of a mail message into a ReadMessage of plain strings by way of GMime.
 * readWithGMime() parses the bytes, copies out the headers and has GMime call collect() for the
 * objects in the message tree, which appends one ReadPart per leaf. The text helpers separate
 * strings GMime keeps from strings the caller must free. Everything is copied before the GMime
 * objects are released, so the result does not depend on them.
 */
#include "support/gmime_reader.h"

#include <gmime/gmime.h>

#include <mutex>

namespace testsupport {

namespace {

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// For GMime calls that return a newly allocated string: copies it, then frees it. Strings that
// GMime still owns go through text() instead, as freeing them would corrupt the message.
std::string ownedText(char* s) {
    std::string out = text(s);
    g_free(s);
    return out;
}

// The byte array belongs to the memory stream, so it is copied before the unref. A part without
// content gives an empty string.
std::string decodedBytes(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) return {};
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, out);  // undoes the transfer encoding
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string result(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    return result;
}

void collect(GMimeObject*, GMimeObject* object, gpointer data) {
    // Containers such as multiparts are visited too; they are not GMimePart objects and are
    // skipped.
    if (!GMIME_IS_PART(object)) return;
    auto* parts = static_cast<std::vector<ReadPart>*>(data);
    GMimePart* part = GMIME_PART(object);
    ReadPart p;
    p.mimeType = ownedText(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    // part() and count() compare exactly, so "Text/HTML" has to be stored as "text/html".
    for (char& c : p.mimeType) c = static_cast<char>(g_ascii_tolower(c));
    p.charset = text(g_mime_object_get_content_type_parameter(object, "charset"));
    p.encoding = text(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part)));
    p.disposition = text(g_mime_object_get_disposition(object));
    p.fileName = text(g_mime_part_get_filename(part));
    p.contentId = text(g_mime_part_get_content_id(part));
    if (GMIME_IS_TEXT_PART(object))
        p.content = ownedText(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));  // converted to UTF-8
    else
        p.content = decodedBytes(part);
    parts->push_back(std::move(p));
}

}  // namespace

// The pointer refers into `parts`: it dies with this ReadMessage or when the vector changes.
const ReadPart* ReadMessage::part(const std::string& mimeType) const {
    for (const ReadPart& p : parts)
        if (p.mimeType == mimeType) return &p;
    return nullptr;
}

int ReadMessage::count(const std::string& mimeType) const {
    int n = 0;
    for (const ReadPart& p : parts) n += p.mimeType == mimeType;
    return n;
}

ReadMessage readWithGMime(const std::string& raw) {
    initOnce();
    ReadMessage result;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message != nullptr) {
        result.parsed = true;
        result.subject = text(g_mime_message_get_subject(message));
        InternetAddressList* to = g_mime_message_get_to(message);
        if (to != nullptr) result.to = ownedText(internet_address_list_to_string(to, nullptr, FALSE));
        g_mime_message_foreach(message, collect, &result.parts);
        // A single-part message is its own leaf.
        GMimeObject* body = g_mime_message_get_mime_part(message);
        // The emptiness check keeps a leaf that the walk already delivered from being added twice.
        if (result.parts.empty() && body != nullptr) collect(nullptr, body, &result.parts);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return result;
}

}  // namespace testsupport
