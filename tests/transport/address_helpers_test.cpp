#include "transport/address_helpers.h"

#include <gtest/gtest.h>

#include "transport/result_codes.h"

#include <set>
#include <string>

using namespace tarnwick;

namespace {

// What the operator reads in a contact's row: every failure a run can record
// has its own text, and a number outside the list reads as nothing.
TEST(ResultText, EveryFailureHasItsOwnTextAndUnknownNumbersNone) {
    std::set<std::string> seen;
    for (int code = rcConnectError; code <= rcContactFileMissing; ++code) {
        if (code == rcNoMX) continue;  // the checker's verdict, never shown as a delivery failure
        const std::string text = resultText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_TRUE(seen.insert(text).second) << code << " repeats " << text;
    }
    EXPECT_EQ(resultText(rcUnknown), "Неизвестная ошибка");
    for (int code : {rcContactFileMissing + 1, 100, -1, rcUnknown - 1}) EXPECT_EQ(resultText(code), "") << code;
}

TEST(TrimChars, RemovesSetCharactersFromTheChosenEnds) {
    struct Case {
        bool left, right;
        const char* set;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, "<> ", " <a@b.c> ", "a@b.c"},
        {true, true, "<> ", "<> <>", ""},
        {true, true, "<> ", "", ""},
        {true, false, "<> ", "<a@b.c>", "a@b.c>"},
        {false, true, "<> ", "<a@b.c>", "<a@b.c"},
        {false, false, "<> ", "<a@b.c>", "<a@b.c>"},
        {true, true, "", "  x  ", "  x  "},
        {true, true, "<> ", "Name <a@b.c>", "Name <a@b.c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimChars(c.left, c.right, c.set, c.text), c.expected)
            << c.text << " left=" << c.left << " right=" << c.right;
    }
}

TEST(IsValidEmail, AcceptsEverydayAddresses) {
    for (const char* a : {"a@b.cc", "first.last-name+tag@mail.example-domain.com", "user_1@example.org",
                          "UPPER@EXAMPLE.COM", "x@sub.domain.example.travel", "123@456.78"}) {
        EXPECT_TRUE(isValidEmail(a)) << a;
    }
}

TEST(IsValidEmail, RefusesMalformedAddresses) {
    for (const char* a : {"", "plainaddress", "a@localhost", "@example.com", "a@", "a@.com", "a@example.",
                          "a@example..com", ".a@example.com", "a.@example.com", "a..b@example.com",
                          "a@b@example.com", "a b@example.com", "a@exa mple.com", "a@exa_mple.com",
                          "a@exa+mple.com", "a\"b@example.com", "a@example.com>", "<a@example.com",
                          "пользователь@example.com", "a@пример.рф", "a@example.com\r\n"}) {
        EXPECT_FALSE(isValidEmail(a)) << a;
    }
}

}  // namespace
