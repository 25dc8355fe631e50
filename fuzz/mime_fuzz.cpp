// The MIME writer with an arbitrary HTML or plain body: the picture-source
// rewrite (img src="file://..." into cid: parts), the text alternative made
// from the HTML, and the whole stream, which must reach the sink as complete
// CR LF lines only.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/mime_writer.h"

namespace {

using namespace tarnwick;

// A picture the corpus can point at (file:///tmp/tarnwick-fuzz-picture.png).
constexpr const char* kPicture = "/tmp/tarnwick-fuzz-picture.png";

void writePictureOnce() {
    static const bool written = [] {
        if (std::FILE* f = std::fopen(kPicture, "wb")) {
            static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0};
            std::fwrite(png, 1, sizeof png, f);
            std::fclose(f);
        }
        return true;
    }();
    (void)written;
}

class CheckingSink : public LineSink {
public:
    bool write(std::string_view bytes) override {
        if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n") std::abort();
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) std::abort();
            if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) std::abort();
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writePictureOnce();
    FuzzedDataProvider in(data, size);
    MessageFields msg;
    msg.bodyFormat = in.ConsumeBool() ? BodyFormat::Html : BodyFormat::PlainText;
    msg.textAlternative = in.ConsumeBool();
    msg.charset = static_cast<Charset>(in.ConsumeIntegralInRange<uint8_t>(0, 7));
    msg.from = in.ConsumeRandomLengthString(64);
    msg.recipients.push_back(in.ConsumeRandomLengthString(64));
    msg.subject = in.ConsumeRandomLengthString(64);
    if (in.ConsumeBool()) msg.attachments.addFile(in.ConsumeRandomLengthString(128));
    if (in.ConsumeBool()) msg.attachments.addFile(kPicture);
    const std::string body = in.ConsumeRemainingBytesAsString();
    // Body lines come without their ends, as the session gets them.
    size_t start = 0;
    for (;;) {
        const size_t lf = body.find('\n', start);
        msg.body.push_back(body.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }

    for (const std::string& line : msg.body) {
        const size_t src = line.find("file://");
        if (src != std::string::npos) fileUrlToPath(std::string_view(line).substr(src + 7));
    }
    CheckingSink sink;
    (void)writeMessageStream(msg, "Tarnwick", sink);
    return 0;
}
