/*
 * Checks how a message's fields become the lines that go to the server. A typical test takes
 * smallMessage, changes some fields, lets writeMessageStream write into a RecordingSink and then
 * inspects the recorded bytes, either against an expected file after normalize has masked the
 * random parts, or by searching them. The writer also changes the fields it is given, so boundary
 * and inlineImages are read after the call. Further tests call the encoders, the image rewrite and
 * the attachment list directly. Files made on the way lie in the HOME folder.
 */
#include "transport/mime_writer.h"
#include "transport/mime_encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <regex>

#include "transport/result_codes.h"

using namespace tarnwick;
using testing::ElementsAre;

namespace {

// Records every write and checks the sink contract: whole lines, CR LF only.
class RecordingSink : public LineSink {
public:
    // Bytes are recorded before they are checked or refused, so the write that fails is part of
    // the record too.
    bool write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        all.append(bytes);
        // An empty write breaks the contract as well, having no line end.
        EXPECT_TRUE(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n") << "partial line written";
        // Both halves of a line end must lie in the same write: a CR at the end of one and an LF
        // at the start of the next would fail here.
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r') {
                EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "lone CR";
            }
            if (bytes[i] == '\n') {
                EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "lone LF";
            }
        }
        // With failAfter = 2 the first two writes succeed and the third returns false; a negative
        // value turns this off.
        if (failAfter >= 0 && static_cast<int>(writes.size()) > failAfter) return false;
        return true;
    }
    // One element per call, to check the batching; `all` joins them for checks of the content.
    std::vector<std::string> writes;
    std::string all;
    int failAfter = -1;  // writes after this many fail
};

// HOME must be set, as a string cannot be made from a null pointer.
std::string tempPath(const std::string& name) { return std::string(std::getenv("HOME")) + "/" + name; }

// Replaces a file of the same name. The stream is a temporary, closed before the path is returned,
// so the content can be read at once.
std::string makeFile(const std::string& name, const std::string& content) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A file of `size` zero bytes without writing them (sparse).
std::string makeSizedFile(const std::string& name, off_t size) {
    // O_TRUNC drops old content first; ftruncate then extends the file to its size, and the added
    // range reads as zeros.
    const std::string path = tempPath(name);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

// Cuts at CR LF and keeps empty lines: "a\r\n\r\n" gives "a" and "". The text must end in CR LF,
// which the sink demands of each write; the last line end adds no empty element.
std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t e = s.find("\r\n", pos);
        out.push_back(s.substr(pos, e - pos));
        pos = e + 2;
    }
    return out;
}

// The stream with the varying parts replaced: the Date and Message-ID values
// checked and masked, each boundary replaced by B1, B2, ... in order of appearance.
std::string normalize(std::string s, const std::string& senderDomain) {
    // Only the form is checked, as the time differs from run to run. The day has no leading zero.
    const std::regex date("Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? "
                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                          "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}\r\n");
    // Checked on its own because the replacement leaves the text alone when nothing matches, and
    // the later comparison would not say why.
    EXPECT_TRUE(std::regex_search(s, date)) << s;
    s = std::regex_replace(s, date, "Date: <date>\r\n");
    // The domain goes into the pattern as it is, so the caller escapes its dots.
    const std::regex id("Message-ID: <[0-9a-f]{32}@" + senderDomain + ">\r\n");
    EXPECT_TRUE(std::regex_search(s, id)) << s;
    s = std::regex_replace(s, id, "Message-ID: <id>\r\n");
    // The captured value includes its own two leading hyphens, 24 characters in all.
    const std::regex boundary("boundary=\"(--[0-9A-Z]{22})\"");
    int n = 0;
    std::smatch m;
    std::string rest = s;
    std::vector<std::string> found;
    // The boundaries are gathered in the order they are declared, the outer level first, so B1 is
    // the outermost one.
    while (std::regex_search(rest, m, boundary)) {
        found.push_back(m[1]);
        rest = m.suffix();
    }
    for (const auto& b : found) {
        const std::string name = "B" + std::to_string(++n);
        // Replaces the declaration and the delimiter lines alike: a delimiter is "--" and the
        // boundary, so it turns into "--B1", and a closing one into "--B1--". The loop ends
        // because the new name does not contain the old value.
        for (size_t p; (p = s.find(b)) != std::string::npos;) s.replace(p, b.size(), name);
    }
    return s;
}

// The base message of the tests. The blanks around the sender, the recipient in angle brackets and
// the "." line are there on purpose: they must come out trimmed or unchanged as the expected files
// say.
MessageFields smallMessage() {
    MessageFields m;
    m.from = "  Sender Name <sender@example.com> ";
    m.recipients = {"<a@example.org>", "b@example.net"};
    m.subject = "=?windows-1251?B?7+Ho7OXw?=";
    m.body = {"Hello,", ".", "bye"};
    m.charset = Charset::Windows1251;
    m.headers = {"Precedence: bulk"};
    return m;
}

// ---- Whole streams, compared with the files in mime_cases/ ----

// An expected stream as written: the files keep LF line ends, the wire has CR LF.
std::string expectedStream(const std::string& file) {
    std::ifstream in(std::string(MIME_CASES_DIR) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    std::string out;
    // A last line without LF gets its CR LF as well.
    for (std::string line; std::getline(in, line);) out += line + "\r\n";
    return out;
}

// One row of the table: a change to the base message and the file with the expected stream.
struct StreamCase {
    const char* name;
    std::function<void(MessageFields&)> build;  // changes to smallMessage()
    const char* file;
    bool tailOnly = false;    // the file holds the end of the stream only
    int boundaryLength = -1;  // the boundary kept in the fields; -1: not checked
};

// GoogleTest finds this by name and prints the case's name; without it a failure would show the
// struct's raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class MimeStream : public testing::TestWithParam<StreamCase> {};

TEST_P(MimeStream, WritesTheExpectedStream) {
    const StreamCase& c = GetParam();
    MessageFields m = smallMessage();
    // The build functions use ASSERT_TRUE, which leaves only the function it stands in. This check
    // carries such a failure on and ends the test.
    ASSERT_NO_FATAL_FAILURE(c.build(m));
    RecordingSink sink;
    ASSERT_EQ(writeMessageStream(m, "Tarnwick", sink), rcOk);
    if (c.boundaryLength >= 0) {
        // The length is 0 for a message of a single part and 24 for one with a boundary: two
        // hyphens and 22 characters.
        ASSERT_EQ(m.boundary.size(), static_cast<size_t>(c.boundaryLength));
    }
    const std::string s = normalize(sink.all, "example\\.com");
    const std::string expected = expectedStream(c.file);
    if (c.tailOnly) {
        // Needed before the subtraction below, which would wrap round for a stream shorter than
        // the file.
        ASSERT_GE(s.size(), expected.size());
        EXPECT_EQ(s.substr(s.size() - expected.size()), expected);
    } else {
        EXPECT_EQ(s, expected);
    }
}

// Rows that end after the file name compare the whole stream and leave the boundary length
// unchecked.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeStream,
    testing::Values(
        // A "." body line stays as it is: dot-stuffing is the session sink's job.
        StreamCase{"PlainMessageWithoutPartsIsSinglePart", [](MessageFields&) {}, "plain_single_part.eml", false, 0},
        StreamCase{"AttachmentsMakeMultipartMixedWithNumberedContentIds",
                   [](MessageFields& m) {
                       m.body = {"text"};
                       m.attachments.addFile(makeFile("notes.TXT", "abc"));
                       // The size is given apart from the bytes, so binary data is not cut at a
                       // NUL and no terminator is counted.
                       ASSERT_TRUE(m.attachments.addData("photo.jpg", "\x01\x02", 2));
                   },
                   "attachments_mixed.eml", false, 24},
        // Without the text alternative, the layout stays mixed > related > HTML + images.
        StreamCase{"HtmlWithLocalImageGetsRelatedLevel",
                   [](MessageFields& m) {
                       const std::string img = makeFile("pic.PNG", "PNGDATA");
                       m.bodyFormat = BodyFormat::Html;
                       m.textAlternative = false;
                       m.charset = Charset::Utf8;
                       // The path depends on HOME, yet the expected file is fixed: that works
                       // because the URL is replaced by a content id before the line is written.
                       m.body = {"<p>Hi <img src=\"file://" + img + "\" alt=x></p>"};
                   },
                   "html_related.eml"},
        StreamCase{"RelatedLevelClosesBeforeTheAttachmentParts",
                   [](MessageFields& m) {
                       const std::string img = makeFile("logo", "L");
                       m.bodyFormat = BodyFormat::Html;
                       m.textAlternative = false;
                       // Single quotes are accepted round the URL, and the file has no extension
                       // to take a type from.
                       m.body = {"<img src='file://" + img + "'>"};
                       ASSERT_TRUE(m.attachments.addData("<x>odd.zip", "Z", 1));
                   },
                   "related_then_attachments_tail.eml", true},
        StreamCase{"HtmlWithoutPartsIsAlternativeOfTextAndHtml",
                   [](MessageFields& m) {
                       // textAlternative keeps its default here, which adds the text version in
                       // front of the HTML.
                       m.bodyFormat = BodyFormat::Html;
                       m.body = {"<p>Hello <a href=\"https://x.test/\">site</a></p>", "<p>.</p>"};
                   },
                   "html_alternative.eml"},
        // With pictures and attachments: mixed > (alternative > (text, related >
        // (HTML, pictures)), attachments).
        StreamCase{"HtmlWithPictureAndAttachmentNestsTheAlternative",
                   [](MessageFields& m) {
                       const std::string img = makeFile("pic.png", "PNGDATA");
                       m.bodyFormat = BodyFormat::Html;
                       m.body = {"<p>Hi <img src=\"file://" + img + "\" alt=\"Logo\"></p>"};
                       ASSERT_TRUE(m.attachments.addData("a.txt", "x", 1));
                   },
                   "html_picture_attachment.eml"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeWriter, QuoteAndBackslashInPartNameAreEscaped) {
    const std::string img = makeFile("say\"hi\".png", "P");
    MessageFields m = smallMessage();
    m.bodyFormat = BodyFormat::Html;
    // A bare quote would end the src attribute, so the URL carries it as %22. Decoding gives back
    // the name of the file on disk, and that name is then escaped with backslashes in the part
    // header.
    const std::string url = std::regex_replace(img, std::regex("\""), "%22");
    m.body = {"<img src=\"file://" + url + "\">"};
    ASSERT_TRUE(m.attachments.addData("a\"b\\c.txt", "x", 1));
    RecordingSink sink;
    ASSERT_EQ(writeMessageStream(m, "Tarnwick", sink), rcOk);
    EXPECT_NE(sink.all.find(" name=\"say\\\"hi\\\".png\"\r\n"), std::string::npos) << sink.all;
    EXPECT_NE(sink.all.find(" filename=\"say\\\"hi\\\".png\"\r\n"), std::string::npos) << sink.all;
    EXPECT_NE(sink.all.find(" name=\"a\\\"b\\\\c.txt\"\r\n"), std::string::npos) << sink.all;
    EXPECT_NE(sink.all.find(" filename=\"a\\\"b\\\\c.txt\"\r\n"), std::string::npos) << sink.all;
}

// The same fields may be used for several sends, so an image list filled by an earlier HTML body
// must not turn a plain message into a multipart one.
TEST(MimeWriter, PlainMessageDropsImagesLeftFromAnEarlierHtmlSend) {
    MessageFields m = smallMessage();
    m.inlineImages.addFile(makeFile("old.png", "P"));
    RecordingSink sink;
    ASSERT_EQ(writeMessageStream(m, "Tarnwick", sink), rcOk);
    EXPECT_TRUE(m.inlineImages.empty());
    EXPECT_TRUE(m.boundary.empty());
    EXPECT_EQ(sink.all.find("multipart"), std::string::npos) << sink.all;
}

// Every base64 line of a large picture and attachment stays within 76.
TEST(MimeWriter, NoBase64LineIsLongerThan76) {
    std::string content;
    // The factor 31 is odd, so the byte values run through the whole range from 0 to 255 before
    // they repeat.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 31 + 7);
    const std::string img = makeFile("big.png", content);
    MessageFields m = smallMessage();
    m.bodyFormat = BodyFormat::Html;
    m.body = {"<img src=\"file://" + img + "\">"};
    m.attachments.addFile(makeFile("big.bin", content));
    RecordingSink sink;
    ASSERT_EQ(writeMessageStream(m, "Tarnwick", sink), rcOk);
    size_t base64Lines = 0;
    for (const std::string& line : splitLines(sink.all)) {
        EXPECT_LE(line.size(), 76u) << line;
        if (line.size() == 76) ++base64Lines;
    }
    // 5000 bytes give 6668 base64 characters: 87 full lines and one of 56. The formula comes to
    // 20000 / 3 / 76 = 87 in whole numbers, so two parts need at least 174 full lines.
    EXPECT_GE(base64Lines, 2 * (content.size() * 4 / 3 / 76));
}

// RFC 2045 caps encoded lines at 76 characters (80 would cost a spam score).
TEST(MimeWriter, TwoHundredByteFileGivesLinesOf76_76_76_40) {
    // 200 bytes are 67 groups of three, the last one padded, so 268 characters: 3 * 76 + 40.
    std::string content;
    for (int i = 0; i < 200; ++i) content += static_cast<char>(i * 7);
    MessageFields m = smallMessage();
    m.attachments.addFile(makeFile("data.bin", content));
    RecordingSink sink;
    ASSERT_EQ(writeMessageStream(m, "Tarnwick", sink), rcOk);
    const auto lines = splitLines(sink.all);
    const auto start = std::find(lines.begin(), lines.end(), " filename=\"data.bin\"");
    ASSERT_NE(start, lines.end());
    std::vector<size_t> lengths;
    std::string joined;
    // Two lines on from the file name: past it and the blank line that ends the part's header. The
    // hyphen is no base64 character, so a line that begins with "--" must be the next delimiter.
    for (auto it = start + 2; it != lines.end() && it->rfind("--", 0) != 0; ++it) {
        lengths.push_back(it->size());
        joined += *it;
    }
    EXPECT_THAT(lengths, ElementsAre(76, 76, 76, 40));
    // Joined without their breaks the lines equal the encoding made in one go, so nothing is lost
    // or padded at a line end.
    EXPECT_EQ(joined, base64Encode(content));
    EXPECT_THAT(lines, testing::Contains("Content-Type: application/octet-stream;"));
}

// The lengths 1, 2 and 3 cover both kinds of padding and none. The last vector has bytes above
// 0x7F, which go wrong if they are taken as signed.
TEST(MimeWriter, Base64MatchesKnownVectors) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Encode("\xff\xfe"), "//4=");
}

// The negative sizes are markers that choose how the path is prepared.
struct FileCase {
    const char* name;
    off_t size;  // -1: no file; -2: a directory
    int code;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class MimeFileLimits : public testing::TestWithParam<FileCase> {};

TEST_P(MimeFileLimits, FileContentGivesItsCodeAndClosesTheParts) {
    const FileCase& c = GetParam();
    // For the missing file nothing is created, so HOME must hold no big.bin from another test;
    // mkdir below needs the same.
    std::string path = tempPath("big.bin");
    if (c.size >= 0) path = makeSizedFile("big.bin", c.size);
    if (c.size == -2) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    MessageFields m = smallMessage();
    m.attachments.addFile(path);
    m.attachments.addData("after.txt", "zz", 2);
    RecordingSink sink;
    EXPECT_EQ(writeMessageStream(m, "Tarnwick", sink), c.code);
    // The boundary is chosen during the write and left in the fields, so it can only be read now.
    const std::string closing = "--" + m.boundary + "--\r\n";
    // The closing delimiter is required after a failed file as well, not only after success.
    EXPECT_EQ(sink.all.substr(sink.all.size() - closing.size()), closing);
    // A failed part ends the part loop: the later attachment is not written.
    EXPECT_EQ(sink.all.find("after.txt") != std::string::npos, c.code == rcOk);
}

// The limit itself still passes and one byte more does not. A directory gives the same code as a
// missing file.
INSTANTIATE_TEST_SUITE_P(Cases, MimeFileLimits,
                         testing::Values(FileCase{"AtLimit", 8000000, rcOk},
                                         FileCase{"OneOverLimit", 8000001, rcFileTooLarge},
                                         FileCase{"Empty", 0, rcOk},
                                         FileCase{"Missing", -1, rcFileOpenError},
                                         FileCase{"Directory", -2, rcFileOpenError}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unreadable picture fails inside the inner level. Both levels are still closed, inner before
// outer, and the attachment after them is not begun.
TEST(MimeWriter, FailedImageEndsBothLevelsAndSkipsAttachments) {
    MessageFields m = smallMessage();
    m.bodyFormat = BodyFormat::Html;
    m.body = {"<img src=\"file:///nonexistent/x.gif\">"};
    m.attachments.addData("a.txt", "1", 1);
    RecordingSink sink;
    EXPECT_EQ(writeMessageStream(m, "Tarnwick", sink), rcFileOpenError);
    const auto lines = splitLines(sink.all);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "--" + m.boundary + "--");
    EXPECT_EQ(lines[lines.size() - 2], "");
    // The third line from the end is the inner closing delimiter; of that one only the final
    // hyphens are checked.
    EXPECT_EQ(lines[lines.size() - 3].substr(lines[lines.size() - 3].size() - 2), "--");
    EXPECT_EQ(sink.all.find("a.txt"), std::string::npos);
}

TEST(MimeWriter, WriteFailureDuringBase64GivesDataError) {
    MessageFields m = smallMessage();
    // The string is gone after this statement, so the list must have copied its bytes.
    m.attachments.addData("a.bin", std::string(5000, 'x').data(), 5000);
    RecordingSink sink;
    // The third write fails. 5000 bytes encode to 88 lines, too much for what is left of two
    // batches, so the failure comes while the attachment is written.
    sink.failAfter = 2;
    EXPECT_EQ(writeMessageStream(m, "Tarnwick", sink), rcDataError);
}

TEST(MimeWriter, AbortBeforeContentGivesAbortedAndSkipsBody) {
    MessageFields m = smallMessage();
    m.body = {"secret body"};
    m.attachments.addData("a.bin", "x", 1);
    // Set before the call, so the writer finds it at its first look. The test leaves open whether
    // header lines were written; the body must not be.
    std::atomic<bool> aborted{true};
    RecordingSink sink;
    EXPECT_EQ(writeMessageStream(m, "Tarnwick", sink, &aborted), rcAborted);
    EXPECT_EQ(sink.all.find("secret body"), std::string::npos);
}

// spoil puts a forbidden character into one field; clientName is separate because it is an
// argument of the writer and not a field.
struct InjectionCase {
    const char* name;
    std::function<void(MessageFields&)> spoil;
    std::string clientName;
};

void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }

class MimeHeaderInjection : public testing::TestWithParam<InjectionCase> {};

TEST_P(MimeHeaderInjection, LineBreakOrNulInHeaderValueGivesMessageErrorAndWritesNothing) {
    MessageFields m = smallMessage();
    GetParam().spoil(m);
    RecordingSink sink;
    EXPECT_EQ(writeMessageStream(m, GetParam().clientName, sink), rcMessageError);
    // Nothing at all may be written: the values have to be checked before the first line goes out.
    EXPECT_TRUE(sink.writes.empty());
}

// A lone CR, a lone LF and a NUL are refused just like CR LF. The NUL case gives the length 3, as
// the string would otherwise end at "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeHeaderInjection,
    testing::Values(
        InjectionCase{"Subject", [](MessageFields& m) { m.subject = "Hi\r\nBcc: x@evil.test"; }, "T"},
        InjectionCase{"From", [](MessageFields& m) { m.from = "a@b.c\nX: y"; }, "T"},
        InjectionCase{"Recipient", [](MessageFields& m) { m.recipients.push_back("c@d.e\rX: y"); }, "T"},
        InjectionCase{"ExtraHeader", [](MessageFields& m) { m.headers.push_back("X-A: 1\r\n\r\nbody"); }, "T"},
        InjectionCase{"FileName", [](MessageFields& m) { m.attachments.addData("a\r\nX: y.txt", "1", 1); }, "T"},
        InjectionCase{"NulInSubject", [](MessageFields& m) { m.subject = std::string("a\0b", 3); }, "T"},
        InjectionCase{"ClientName", [](MessageFields&) {}, "T\r\nX: y"},
        InjectionCase{"ImageUrlDecodingToLineBreak",
                      [](MessageFields& m) {
                          m.bodyFormat = BodyFormat::Html;
                          // In the body "%0D%0A" is ordinary text. It turns into a line break only
                          // when the URL is decoded into the file name of a part header, so the
                          // check must come after the decoding.
                          m.body = {"<img src=\"file:///tmp/a%0D%0AX:%20y.png\">"};
                      },
                      "T"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeWriter, CharsetCodesGiveTheirContentTypeLine) {
    // The position in this list is the numeric value of the Charset, so the order must follow the
    // enum. Value 0 names no charset, and its line ends with the semicolon.
    const std::vector<std::string> expected = {
        "Content-Type: text/plain;",
        "Content-Type: text/plain; charset=iso-8859-1",
        "Content-Type: text/plain; charset=windows-1251",
        "Content-Type: text/plain; charset=iso-8859-5",
        "Content-Type: text/plain; charset=koi8-r",
        "Content-Type: text/plain; charset=koi8-u",
        "Content-Type: text/plain; charset=utf-8",
    };
    for (uint8_t code = 0; code < expected.size(); ++code) {
        MessageFields m = smallMessage();
        m.charset = static_cast<Charset>(code);
        RecordingSink sink;
        ASSERT_EQ(writeMessageStream(m, "T", sink), rcOk);
        EXPECT_THAT(splitLines(sink.all), testing::Contains(expected[code])) << int(code);
    }
}

TEST(MimeWriter, BodyLineBreaksOtherThanCrLfAreSplitIntoLines) {
    MessageFields m = smallMessage();
    // CR LF is one break, but LF CR is two: "g\n\rh" gives "g", an empty line and "h". A break at
    // the end of an element adds an empty line, so "end\r" gives "end" and "".
    m.body = {"a\rb", "c\nd", "e\r\nf", "g\n\rh", "", "end\r"};
    RecordingSink sink;  // checks that no lone CR or LF is written
    ASSERT_EQ(writeMessageStream(m, "T", sink), rcOk);
    // The first blank line ends the header; the 4 skips its two line ends.
    const std::string body = sink.all.substr(sink.all.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n\r\nh\r\n\r\nend\r\n\r\n");
}

TEST(MimeWriter, BodyIsBatchedIntoWritesOfAbout1500Bytes) {
    MessageFields m = smallMessage();
    // 1000 lines of 72 bytes with their line ends make 72000 bytes, so about 50 writes at this
    // batch size; the limit below is 100.
    m.body.assign(1000, std::string(70, 'x'));
    RecordingSink sink;
    ASSERT_EQ(writeMessageStream(m, "T", sink), rcOk);
    for (const auto& w : sink.writes) EXPECT_LT(w.size(), kBodyBatchBytes);
    // Batched, not one write per line.
    EXPECT_LT(sink.writes.size(), m.body.size() / 10);
}

TEST(MimeWriter, HeaderBlockTrimsFromAndJoinsRecipients) {
    MessageFields m;
    m.from = "\t x@y.z  ";
    m.recipients = {"  a@b.c", "", "d@e.f  "};
    m.boundary = "--ABC";
    const auto h = buildHeaderBlock(m, "Me", 0);
    EXPECT_EQ(h[0], "From: x@y.z");
    // An empty recipient is not dropped but leaves its place between the commas.
    EXPECT_EQ(h[1], "To: a@b.c, , d@e.f");
    // The date and the id change from call to call, so only their beginnings are compared.
    EXPECT_EQ(h[2].rfind("Date: ", 0), 0u);
    EXPECT_EQ(h[3].rfind("Message-ID: <", 0), 0u);
    // The delimiter of the first part belongs to the header block: "--" before the boundary
    // "--ABC" gives four hyphens.
    EXPECT_THAT(std::vector<std::string>(h.begin() + 4, h.end()),
                ElementsAre("Subject: ", "X-mailer: Me mailer", "MIME-Version: 1.0", "Content-Type: multipart/mixed;",
                            " boundary=\"--ABC\"", "", "----ABC"));
}

TEST(MimeWriter, MessageIdUsesTheSenderDomainAndIsUnique) {
    struct Case {
        std::string from, domain;
    };
    // Text after the closing bracket is ignored. Without an "@", or with a blank in the domain,
    // "localhost" stands in.
    for (const Case& c : {Case{"a@example.com", "example.com"}, Case{"Name <b@mail.test> x", "mail.test"},
                          Case{"nobody", "localhost"}, Case{"a@bad domain>", "localhost"}}) {
        const std::string id = newMessageId(c.from);
        EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9a-f]{32}@" + c.domain + ">"))) << c.from << " " << id;
    }
    EXPECT_NE(newMessageId("a@b.c"), newMessageId("a@b.c"));
}

TEST(MimeWriter, DateHasTheMailFormAndAZoneOffset) {
    const std::string d = formatMailDate(1291557789);  // 2010-12-05 14:03:09 UTC
    // Holds in whatever zone the machine has: far enough east it is already Monday, while the
    // seconds stay 09 because the offset is in whole minutes.
    EXPECT_TRUE(std::regex_match(d, std::regex("(Sun|Mon), [0-9]{1,2} Dec 2010 [0-9]{2}:[0-9]{2}:09 [+-][0-9]{4}"))) << d;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // TZ is shared by the whole process and takes effect with tzset, so it is set before this
    // check and removed at the end.
    EXPECT_EQ(formatMailDate(1291557789), "Sun, 5 Dec 2010 14:03:09 +0000");
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    // EST5 means five hours behind UTC: 14:03 becomes 09:03 with the offset -0500.
    EXPECT_EQ(formatMailDate(1291557789), "Sun, 5 Dec 2010 09:03:09 -0500");
    ::unsetenv("TZ");
    ::tzset();
}

// The characters are random, so the form is checked on 50 samples and two calls must differ.
TEST(MimeWriter, BoundaryIsTwoHyphensAnd22AllowedCharacters) {
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(std::regex_match(newBoundary(), std::regex("--[0-9A-Z]{22}")));
    }
    EXPECT_NE(newBoundary(), newBoundary());
}

// ---- Inline image rewrite ----

struct RewriteCase {
    const char* name;
    std::vector<std::string> body;
    // Paths already in the message as attachments before the rewrite.
    std::vector<std::string> attachments;
    std::vector<std::string> expectedBody;
    // In the order of their numbers: the first one is cid:image1.
    std::vector<std::string> expectedImages;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class InlineImageRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(InlineImageRewrite, RewritesLocalImagesIntoContentIds) {
    const RewriteCase& c = GetParam();
    MessageFields m;
    m.bodyFormat = BodyFormat::Html;
    m.body = c.body;
    for (const auto& a : c.attachments) m.attachments.addFile(a);
    // Left over from an earlier send; it appears in no expected list, so the rewrite must start by
    // dropping it.
    m.inlineImages.addFile("stale-from-last-send.png");
    rewriteInlineImages(m);
    EXPECT_EQ(m.body, c.expectedBody);
    std::vector<std::string> images;
    for (const auto& r : m.inlineImages.items()) images.push_back(r.fileName);
    EXPECT_EQ(images, c.expectedImages);
}

// Lines are taken from the last to the first, but pictures within a line from left to right. A
// picture that is also attached refers to the attachment by its place counted from 1, so the
// second gives cid:file2, and is not added again. The value is put back in double quotes even if
// it had single ones. In "EscapesDecoded" %20 becomes a blank while "%2." is no escape and stays.
// A word without a value, such as ismap, swallows the following name, so src is not seen and the
// tag stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineImageRewrite,
    testing::Values(
        RewriteCase{"OneLocalImage", {"<p><img src=\"file:///tmp/a.png\" alt=\"x\"></p>"}, {},
                    {"<p><img src=\"cid:image1\" alt=\"x\"></p>"}, {"/tmp/a.png"}},
        RewriteCase{"ImageAlsoAttachedUsesFilePart", {"<img src='file:///tmp/a.png'>"}, {"/tmp/b.txt", "/tmp/a.png"},
                    {"<img src=\"cid:file2\">"}, {}},
        RewriteCase{"LastLineIsNumberedFirst",
                    {"<img src=\"file:///first.gif\">", "text", "<IMG SRC=\"FILE:///last.gif\">"}, {},
                    {"<img src=\"cid:image2\">", "text", "<IMG SRC=\"cid:image1\">"}, {"/last.gif", "/first.gif"}},
        RewriteCase{"SameImageTwiceGivesTwoParts", {"<img src=\"file:///a.gif\"><img src=\"file:///a.gif\">"}, {},
                    {"<img src=\"cid:image1\"><img src=\"cid:image2\">"}, {"/a.gif", "/a.gif"}},
        RewriteCase{"SrcAsLastAttributeBeforeClose", {"<img alt=1 src=\"file:///a.jpg\">"}, {},
                    {"<img alt=1 src=\"cid:image1\">"}, {"/a.jpg"}},
        RewriteCase{"SrcFollowedByBlank", {"<img src=\"file:///a.jpg\" width=3>"}, {},
                    {"<img src=\"cid:image1\" width=3>"}, {"/a.jpg"}},
        RewriteCase{"UnquotedWithSlashUnchanged", {"<img src=file:///a.jpg>"}, {}, {"<img src=file:///a.jpg>"}, {}},
        RewriteCase{"RemoteImageUnchanged", {"<img src=\"http://x.test/a.png\">"}, {},
                    {"<img src=\"http://x.test/a.png\">"}, {}},
        RewriteCase{"QuoteNotClosingAtEndUnchanged", {"<img src=\"file:///a b.png\">"}, {},
                    {"<img src=\"file:///a b.png\">"}, {}},
        RewriteCase{"TagSpanningLinesUnchanged", {"<img", "src=\"file:///a.png\">"}, {},
                    {"<img", "src=\"file:///a.png\">"}, {}},
        RewriteCase{"OpenTagAtLineEndKept", {"x <img src=\"file:///a.png\""}, {}, {"x <img src=\"file:///a.png\""}, {}},
        RewriteCase{"OtherTagsUntouched", {"<imgx src=\"file:///a.png\"><p class=a>t</p>"}, {},
                    {"<imgx src=\"file:///a.png\"><p class=a>t</p>"}, {}},
        RewriteCase{"EscapesDecoded", {"<img src=\"file:///home/u/My%20Pics/a%2.png\">"}, {},
                    {"<img src=\"cid:image1\">"}, {"/home/u/My Pics/a%2.png"}},
        RewriteCase{"ValuelessWordRunsIntoNextName", {"<img ismap src=\"file:///a.png\">"}, {},
                    {"<img ismap src=\"file:///a.png\">"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MimeWriter, FileUrlBecomesLocalPath) {
    struct Case {
        const char* url;
        std::string path;
    };
    // An escape cut off by the end of the text is dropped, while one with wrong digits stays as
    // text. In "/%%41" the first "%" takes the two characters after it along unchanged; were only
    // the sign itself passed over, "%41" would become "A". "C|" is an old way to write a drive,
    // and the host "localhost" is left out of the path.
    for (const Case& c : {Case{"/home/a%20b.png", "/home/a b.png"}, Case{"/a%2", "/a"}, Case{"/a%", "/a"},
                          Case{"/a%zz", "/a%zz"}, Case{"/a%4x", "/a%4x"}, Case{"/a%41%62", "/aAb"},
                          Case{"C|/x.png", "C:/x.png"}, Case{"localhost/etc/x.png", "/etc/x.png"},
                          Case{"/%%41", "/%%41"}}) {
        EXPECT_EQ(fileUrlToPath(c.url), c.path) << c.url;
    }
}

TEST(MimeWriter, ContentTypesFollowTheExtension) {
    struct Case {
        const char* name;
        const char* type;
        const char* imageSubtype;
    };
    // The case of the extension does not matter. The picture's subtype follows the extension even
    // where the content type is the general one, as for pdf. A dot in a folder name is no
    // extension, so "dir.png/noext" falls back to octet-stream and jpeg.
    for (const Case& c : {Case{"a.TXT", "text/plain", "txt"}, Case{"a.htm", "text/html", "htm"},
                          Case{"a.Html", "text/html", "html"}, Case{"a.jfif", "image/jpeg", "jpeg"},
                          Case{"a.JPE", "image/jpeg", "jpeg"}, Case{"a.jpeg", "image/jpeg", "jpeg"},
                          Case{"a.gif", "image/gif", "gif"}, Case{"a.png", "image/png", "png"},
                          Case{"a.doc", "application/msword", "doc"}, Case{"a.mp3", "audio/mp3", "mp3"},
                          Case{"a.zip", "application/x-zip-compressed", "zip"},
                          Case{"a.pdf", "application/octet-stream", "pdf"},
                          Case{"dir.png/noext", "application/octet-stream", "jpeg"}}) {
        EXPECT_EQ(attachmentContentType(c.name), c.type) << c.name;
        EXPECT_EQ(imageSubtype(c.name), c.imageSubtype) << c.name;
    }
}

// ---- AttachmentList ----

TEST(Attachments, ListOperationsKeepOrderAndOwnTheirBytes) {
    AttachmentList list;
    list.addFile("/tmp/a.txt");
    char bytes[] = {'x', 'y', 'z'};
    ASSERT_TRUE(list.addData("b.bin", bytes, 3));
    bytes[0] = 'Q';  // the list holds its own copy
    // Refused data must leave the list as it was, which the count of 2 below confirms.
    EXPECT_FALSE(list.addData("bad", nullptr, 5));
    EXPECT_FALSE(list.addData("bad", bytes, -1));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.get(0).kind, Attachment::kFile);
    EXPECT_EQ(list.get(1).kind, Attachment::kData);
    EXPECT_EQ(list.get(1).size(), 3);
    const Attachment block = list.get(1);
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()), "xyz");

    AttachmentList copy;
    copy.addFile("old");
    // Replaces the content, so "old" is gone and the count is 2, not 3.
    copy.assign(list);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_EQ(copy.get(0).fileName, "/tmp/a.txt");
    list.clear();
    EXPECT_EQ(list.count(), 0);
    // The copy has bytes of its own and outlives the clearing of its source.
    EXPECT_EQ(copy.get(1).size(), 3);
}

TEST(Attachments, FileNamesAreKeptWhole) {
    // A path cut short would name another file, or none.
    AttachmentList list;
    list.addFile(std::string(300, 'a'));
    std::string cyrillic;
    // 260 letters make 520 bytes, so a limit counted in bytes or in characters would show.
    for (int i = 0; i < 260; ++i) cyrillic += "ж";  // two bytes each
    // A block of no bytes is still an entry of the list.
    list.addData(cyrillic, "", 0);
    EXPECT_EQ(list.get(0).fileName, std::string(300, 'a'));
    EXPECT_EQ(list.get(1).fileName, cyrillic);
}

TEST(QuotedPrintableTest, LinesAreEncodedAndBrokenAtTheirWidth) {
    // A blank or tab is encoded only at the end of a line. 76 characters fit as they are; 77 are
    // broken after 75, as the "=" of the soft break takes a place. An escape is not split: after
    // 74 letters "=E9" would reach 77, so the break comes before it. Thirty escapes divide into 25
    // (75 characters and "=") and 5.
    const struct {
        std::string line;
        std::string encoded;
    } cases[] = {
        {"", "\r\n"},
        {"a b ", "a b=20\r\n"},
        {"tab\t", "tab=09\r\n"},
        {"x=y", "x=3Dy\r\n"},
        {std::string(76, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n"},
        {std::string(77, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\nxx\r\n"},
        {std::string(74, 'x') + "\xe9", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\n=E9\r\n"},
        {std::string(30, '\xff'), "=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=FF=\r\n=FF=FF=FF=FF=FF\r\n"},
        {std::string(150, '.') + " ", "...........................................................................=\r\n...........................................................................=\r\n=20\r\n"},
    };
    for (const auto& c : cases) {
        // The function appends. The text already there must stay and must not count towards the
        // width: the 76-character case is still one line.
        std::string out = "kept:";
        appendQuotedPrintable(c.line, out);
        EXPECT_EQ(out, "kept:" + c.encoded) << c.line;
    }
}

}  // namespace

// A Message-ID the owner gives is the one the message carries (a copy sent
// again keeps its first one); without one a new one is made and kept in the
// fields, so that the owner can store it.
TEST(MessageId, TheOwnersIsUsedAndANewOneIsKept) {
    // A complete message of one part, whose id is set by hand; the two other cases below are
    // copies of it.
    tarnwick::MessageFields given;
    given.from = "sender@example.com";
    given.recipients = {"a@example.com"};
    given.subject = "S";
    given.body = {"x"};
    given.messageId = "<first.copy@example.com>";
    std::vector<std::string> header;
    ASSERT_EQ(tarnwick::prepareMessage(given, "Me", header), tarnwick::rcOk);
    EXPECT_NE(std::find(header.begin(), header.end(), "Message-ID: <first.copy@example.com>"), header.end());

    tarnwick::MessageFields fresh = given;
    // An empty id is the request for a new one. prepareMessage writes it back into the fields, and
    // the header must carry that same value.
    fresh.messageId.clear();
    ASSERT_EQ(tarnwick::prepareMessage(fresh, "Me", header), tarnwick::rcOk);
    ASSERT_FALSE(fresh.messageId.empty());
    EXPECT_NE(fresh.messageId, given.messageId);
    EXPECT_NE(std::find(header.begin(), header.end(), "Message-ID: " + fresh.messageId), header.end());

    // One that would break the header is refused, as any such value.
    tarnwick::MessageFields broken = given;
    // The line break would start a header line of its own, so the message is refused with the code
    // used for the other header values.
    broken.messageId = "<a@b>\r\nBcc: x@y";
    EXPECT_EQ(tarnwick::prepareMessage(broken, "Me", header), tarnwick::rcMessageError);
}
