// What a written message holds, read back with GMime (a parser that shares
// no code with our writer): no character lost, no line too long for mail,
// file names outside ASCII whole, long attachment paths whole, and pictures
// only from the operator's own text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "support/gmime_reader.h"
#include "transport/mime_writer.h"
#include "transport/result_codes.h"

using namespace tarnwick;
using testsupport::readWithGMime;
using testsupport::ReadMessage;

namespace {

class Collect : public LineSink {
public:
    bool write(std::string_view bytes) override {
        all.append(bytes);
        return true;
    }
    std::string all;
};

std::string written(MessageFields& msg) {
    Collect sink;
    EXPECT_EQ(writeMessageStream(msg, "Mailer", sink), rcOk);
    return sink.all;
}

size_t longestLine(const std::string& raw) {
    size_t longest = 0;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find("\r\n", start);
        if (end == std::string::npos) end = raw.size();
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    return longest;
}

// The text without CR and without the line end before a boundary (which
// belongs to the boundary in a multipart message).
std::string withoutCr(std::string text) {
    std::erase(text, '\r');
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

MessageFields baseMessage() {
    MessageFields msg;
    msg.from = "sender@example.com";
    msg.recipients = {"rcpt@example.com"};
    msg.subject = "Hi";
    msg.charset = Charset::Utf8;
    return msg;
}

struct LongLineCase {
    const char* name;
    uint8_t isHtml;
    bool withAttachment;
    const char* mimeType;  // the part that carries the long line
};

class LongLines : public testing::TestWithParam<LongLineCase> {};

// A 6,000-byte line (and a line with blanks at its end, which relays would
// strip) reaches the reader unchanged, and no line of the message passes
// 998 bytes.
TEST_P(LongLines, GoOutQuotedPrintableAndArriveUnchanged) {
    const LongLineCase& c = GetParam();
    MessageFields msg = baseMessage();
    msg.bodyFormat = c.isHtml ? BodyFormat::Html : BodyFormat::PlainText;
    const std::string longLine = repeat("Жёлтый = yellow; ", 300) + "end";  // over 6,000 bytes
    ASSERT_GT(longLine.size(), 6000u);
    msg.body = {"first line", longLine, "trailing blanks   ", ".dot first"};
    if (c.withAttachment) {
        ASSERT_TRUE(msg.attachments.addData("a.bin", "xyz", 3));
    }
    const std::string raw = written(msg);
    EXPECT_LE(longestLine(raw), 998u);

    const ReadMessage read = readWithGMime(raw);
    ASSERT_TRUE(read.parsed);
    const testsupport::ReadPart* part = read.part(c.mimeType);
    ASSERT_NE(part, nullptr) << raw.substr(0, 2000);
    EXPECT_EQ(part->encoding, "quoted-printable");
    // Compared as a truth value: the texts are too long to print.
    EXPECT_TRUE(withoutCr(part->content) == "first line\n" + longLine + "\ntrailing blanks   \n.dot first")
        << withoutCr(part->content).substr(0, 200);
    if (c.isHtml) {
        // The text alternative carries the same words.
        const testsupport::ReadPart* text = read.part("text/plain");
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text->content.find("Жёлтый = yellow;"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, LongLines,
                         testing::Values(LongLineCase{"PlainSinglePart", 0, false, "text/plain"},
                                         LongLineCase{"PlainWithAttachment", 0, true, "text/plain"},
                                         LongLineCase{"HtmlAlternative", 1, false, "text/html"},
                                         LongLineCase{"HtmlWithAttachment", 1, true, "text/html"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireContent, ShortLinesStayEightBit) {
    MessageFields msg = baseMessage();
    msg.body = {"Привет", "short"};
    const ReadMessage read = readWithGMime(written(msg));
    ASSERT_TRUE(read.parsed);
    ASSERT_NE(read.part("text/plain"), nullptr);
    EXPECT_EQ(read.part("text/plain")->encoding, "8bit");
    EXPECT_EQ(withoutCr(read.part("text/plain")->content), "Привет\nshort");
}

// Names outside ASCII go out as RFC 2231 parameters with the RFC 2047 form
// beside them; a reader gets every character back, and a long name still
// leaves no line over the limit.
TEST(WireContent, AttachmentNamesOutsideAsciiArriveWhole) {
    const std::vector<std::string> names = {"Отчёт за март — итоги.pdf", "日本語のファイル.txt", "naïve 😀.bin",
                                            repeat("Длинноеимя", 30) + ".doc", "plain name.txt"};
    MessageFields msg = baseMessage();
    msg.body = {"see attached"};
    for (const std::string& name : names) ASSERT_TRUE(msg.attachments.addData(name, "data", 4));
    const std::string raw = written(msg);
    EXPECT_LE(longestLine(raw), 998u);
    EXPECT_NE(raw.find("filename*0*=UTF-8''"), std::string::npos);
    EXPECT_NE(raw.find("filename=\"=?UTF-8?B?"), std::string::npos);

    const ReadMessage read = readWithGMime(raw);
    ASSERT_TRUE(read.parsed);
    std::vector<std::string> got;
    for (const auto& part : read.parts)
        if (part.disposition == "attachment") got.push_back(part.fileName);
    EXPECT_EQ(got, names);
}

// A path longer than 250 characters is taken whole: the file it names is
// the one that goes out.
TEST(WireContent, LongAttachmentPathIsTakenWhole) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("tarnwick-long-" + std::to_string(::getpid()));
    fs::path dir = root;
    for (int i = 0; i < 6; ++i) dir /= repeat("d", 50) + std::to_string(i);
    fs::create_directories(dir);
    const fs::path file = dir / "report.txt";
    std::ofstream(file) << "the long path's content";
    ASSERT_GT(file.string().size(), 300u);

    MessageFields msg = baseMessage();
    msg.body = {"see attached"};
    msg.attachments.addFile(file.string());
    const ReadMessage read = readWithGMime(written(msg));
    fs::remove_all(root);
    ASSERT_TRUE(read.parsed);
    ASSERT_EQ(read.count("text/plain"), 2);
    EXPECT_EQ(read.parts.back().fileName, "report.txt");
    EXPECT_EQ(read.parts.back().content, "the long path's content");
}

// Pictures come from the operator's text only: once they were taken, an img
// tag that reached the body later (a contact's value) never becomes a part.
TEST(WireContent, PicturesAreTakenOnlyFromTheOperatorsText) {
    namespace fs = std::filesystem;
    const fs::path picture = fs::temp_directory_path() / ("tarnwick-pic-" + std::to_string(::getpid()) + ".png");
    std::ofstream(picture, std::ios::binary) << "PNGDATA";
    const fs::path secret = fs::temp_directory_path() / ("tarnwick-secret-" + std::to_string(::getpid()));
    std::ofstream(secret) << "SECRET CONTENT";

    std::vector<std::string> body = {"<p>Dear ((B))</p>", "<img src=\"file://" + picture.string() + "\">"};
    AttachmentList images;
    takeOperatorImages(body, AttachmentList(), images);
    ASSERT_EQ(images.count(), 1);
    EXPECT_EQ(body[1], "<img src=\"cid:image1\">");

    MessageFields msg = baseMessage();
    msg.bodyFormat = BodyFormat::Html;
    msg.body = body;
    msg.body[0] = "<p>Dear <img src=\"file://" + secret.string() + "\"></p>";  // as if a value were put in raw
    msg.inlineImages.assign(images);
    msg.imagesTaken = true;
    const ReadMessage read = readWithGMime(written(msg));
    fs::remove(picture);
    fs::remove(secret);
    ASSERT_TRUE(read.parsed);
    ASSERT_EQ(read.count("image/png"), 1);
    EXPECT_EQ(read.part("image/png")->content, "PNGDATA");
    EXPECT_EQ(read.part("image/png")->contentId, "image1");
    for (const auto& part : read.parts) EXPECT_EQ(part.content.find("SECRET CONTENT"), std::string::npos);
}

}  // namespace
