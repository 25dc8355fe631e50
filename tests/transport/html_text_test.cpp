/*
 * Checks the plain text made from an HTML body, as a list of lines without line ends. The cases
 * form one table, and a single parameterized test runs htmlToTextLines on each row and compares
 * the whole list in order. Characters are expected as bytes of the row's charset, which is why
 * some are written as hex escapes.
 */
#include "transport/html_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using tarnwick::Charset;
using tarnwick::htmlToTextLines;
using testing::ElementsAreArray;

namespace {

constexpr Charset kCp1251 = Charset::Windows1251;

// An empty string in lines stands for a blank line; an empty list means no output at all.
struct TextCase {
    const char* name;
    const char* html;
    Charset charset;
    std::vector<std::string> lines;
};

class HtmlToText : public testing::TestWithParam<TextCase> {};

// ElementsAreArray compares length and order too, so an extra blank line fails the case.
TEST_P(HtmlToText, GivesTheLinesAReaderExpects) {
    EXPECT_THAT(htmlToTextLines(GetParam().html, GetParam().charset), ElementsAreArray(GetParam().lines));
}

// In Windows-1251 the entities become one byte each (&#1055; is CF, &#x440; is F0), and &nbsp;
// becomes a plain blank. In UTF-8 &#1055; takes two bytes, D0 9F; Latin-1 has no such letter, so
// the entity's own text stays, as does an unknown one. In the wrapping case seven words of ten
// letters and six blanks make 76 characters; the eighth would make 87 and moves to the next line.
// The names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToText,
    testing::Values(
        TextCase{"ParagraphsAreSeparatedByABlankLine", "<p>One</p><p>Two</p>", kCp1251, {"One", "", "Two"}},
        TextCase{"BreakAndDivEndLines", "<div>a<br>b</div><div>c</div>", kCp1251, {"a", "b", "c"}},
        TextCase{"BlanksCollapseOutsidePre", "<p>  many \r\n   blanks\there </p>", kCp1251, {"many blanks here"}},
        TextCase{"PreKeepsItsLines", "<pre>a  b\nc</pre>", kCp1251, {"a  b", "c"}},
        TextCase{"LinkBecomesTextAndAddress", "<p>See <a href=\"https://x.test/a?b=1&amp;c=2\">our site</a>.</p>",
                 kCp1251, {"See our site (https://x.test/a?b=1&c=2)."}},
        TextCase{"LinkWhoseTextIsItsAddressIsNotRepeated", "<a href='https://x.test/'>https://x.test/</a>", kCp1251,
                 {"https://x.test/"}},
        TextCase{"MailtoWithAddressShownOnce", "<a href=\"mailto:a@x.test\">a@x.test</a>", kCp1251, {"a@x.test"}},
        TextCase{"PictureBecomesAltText", "<p><img src=\"cid:image1\" alt=\"Logo\"> News</p>", kCp1251, {"Logo News"}},
        TextCase{"PictureWithoutAltLeavesNothing", "<p>A<img src=\"cid:image1\">B</p>", kCp1251, {"AB"}},
        TextCase{"HeadStyleScriptAndCommentsAreDropped",
                 "<html><head><title>T</title><style>p{color:red}</style></head><body><!-- c -->"
                 "<script>var a = '<p>';</script><p>Body</p></body></html>",
                 kCp1251, {"Body"}},
        TextCase{"ListItemsAreLines", "<ul><li>one</li><li>two</li></ul>", kCp1251, {"- one", "- two"}},
        TextCase{"TableCellsShareTheRowLine", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
                 kCp1251, {"a b", "c"}},
        TextCase{"EntitiesInWindows1251", "&laquo;&#1055;&#x440;&raquo;&nbsp;&mdash; &lt;x&gt; &unknown;", kCp1251,
                 {"\xAB\xCF\xF0\xBB \x97 <x> &unknown;"}},
        TextCase{"EntitiesInUtf8", "&#1055;&copy;", Charset::Utf8, {"\xD0\x9F\xC2\xA9"}},
        TextCase{"EntityWithoutCharacterInCharsetIsKept", "&#1055;", Charset::Iso8859_1, {"&#1055;"}},
        TextCase{"AttributeWithGreaterThanInQuotes", "<a title=\"a>b\" href=\"https://x.test\">go</a>", kCp1251,
                 {"go (https://x.test)"}},
        TextCase{"LongLinesWrapAtBlanks",
                 "<p>aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffffffffff gggggggggg hhhhhhhhhh</p>",
                 kCp1251,
                 {"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffffffffff gggggggggg", "hhhhhhhhhh"}},
        TextCase{"EmptyBodyGivesNoLines", "<div></div>", kCp1251, {}}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

}  // namespace
