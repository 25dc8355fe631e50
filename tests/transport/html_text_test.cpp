/*
 * Runs htmlToTextLines over a table of small HTML texts and compares the complete list of lines it
 * returns. Each TextCase holds the input, the charset code for the output bytes and the expected
 * lines; one test body serves the whole table, so a new rule needs just a new row.
 */
#include "transport/html_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using tarnwick::htmlToTextLines;
using testing::ElementsAreArray;

namespace {

struct TextCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold
    // letters, digits or underscores.
    const char* name;
    const char* html;
    // In the cases below, code 2 yields windows-1251 bytes and 6 yields UTF-8. Code 1 has no
    // Cyrillic letters, so there the entity stays as written.
    uint8_t charset;
    std::vector<std::string> lines;
};

class HtmlToText : public testing::TestWithParam<TextCase> {};

TEST_P(HtmlToText, GivesTheLinesAReaderExpects) {
    EXPECT_THAT(htmlToTextLines(GetParam().html, GetParam().charset), ElementsAreArray(GetParam().lines));
}

// Two rows with numbers: seven words of ten letters and six blanks fill 76 characters, and an
// eighth would make 87, so it wraps. &#1055; is U+041F, which is the byte CF in windows-1251 and
// the bytes D0 9F in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToText,
    testing::Values(
        TextCase{"ParagraphsAreSeparatedByABlankLine", "<p>One</p><p>Two</p>", 2, {"One", "", "Two"}},
        TextCase{"BreakAndDivEndLines", "<div>a<br>b</div><div>c</div>", 2, {"a", "b", "c"}},
        TextCase{"BlanksCollapseOutsidePre", "<p>  many \r\n   blanks\there </p>", 2, {"many blanks here"}},
        TextCase{"PreKeepsItsLines", "<pre>a  b\nc</pre>", 2, {"a  b", "c"}},
        TextCase{"LinkBecomesTextAndAddress", "<p>See <a href=\"https://x.test/a?b=1&amp;c=2\">our site</a>.</p>", 2,
                 {"See our site (https://x.test/a?b=1&c=2)."}},
        TextCase{"LinkWhoseTextIsItsAddressIsNotRepeated", "<a href='https://x.test/'>https://x.test/</a>", 2,
                 {"https://x.test/"}},
        TextCase{"MailtoWithAddressShownOnce", "<a href=\"mailto:a@x.test\">a@x.test</a>", 2, {"a@x.test"}},
        TextCase{"PictureBecomesAltText", "<p><img src=\"cid:image1\" alt=\"Logo\"> News</p>", 2, {"Logo News"}},
        TextCase{"PictureWithoutAltLeavesNothing", "<p>A<img src=\"cid:image1\">B</p>", 2, {"AB"}},
        TextCase{"HeadStyleScriptAndCommentsAreDropped",
                 "<html><head><title>T</title><style>p{color:red}</style></head><body><!-- c -->"
                 "<script>var a = '<p>';</script><p>Body</p></body></html>",
                 2, {"Body"}},
        TextCase{"ListItemsAreLines", "<ul><li>one</li><li>two</li></ul>", 2, {"- one", "- two"}},
        TextCase{"TableCellsShareTheRowLine", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", 2,
                 {"a b", "c"}},
        TextCase{"EntitiesInWindows1251", "&laquo;&#1055;&#x440;&raquo;&nbsp;&mdash; &lt;x&gt; &unknown;", 2,
                 {"\xAB\xCF\xF0\xBB \x97 <x> &unknown;"}},
        TextCase{"EntitiesInUtf8", "&#1055;&copy;", 6, {"\xD0\x9F\xC2\xA9"}},
        TextCase{"EntityWithoutCharacterInCharsetIsKept", "&#1055;", 1, {"&#1055;"}},
        TextCase{"AttributeWithGreaterThanInQuotes", "<a title=\"a>b\" href=\"https://x.test\">go</a>", 2,
                 {"go (https://x.test)"}},
        TextCase{"LongLinesWrapAtBlanks",
                 "<p>aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffffffffff gggggggggg hhhhhhhhhh</p>",
                 2, {"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffffffffff gggggggggg", "hhhhhhhhhh"}},
        TextCase{"EmptyBodyGivesNoLines", "<div></div>", 2, {}}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

}  // namespace
