/*
 * Checks the text helpers around a delivery: the wording of a result code, the trimming and
 * checking of an address, and the reading of a server's refusal. The functions are called directly
 * with literal input, mostly from tables, so no connection or file is needed. A failed row prints
 * its input, which tells it from its neighbours.
 */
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
    // The loop relies on the codes being consecutive, so a code added between the two bounds is
    // checked with no change here.
    for (int code = rcConnectError; code <= rcContactFileMissing; ++code) {
        if (code == rcNoMX) continue;  // the checker's verdict, never shown as a delivery failure
        const std::string text = resultText(code);
        EXPECT_FALSE(text.empty()) << code;
        // insert reports false for a text that is already in the set, which is how two codes with
        // the same wording are found.
        EXPECT_TRUE(seen.insert(text).second) << code << " repeats " << text;
    }
    EXPECT_EQ(resultText(rcUnknown), "Неизвестная ошибка");
    // The neighbours of both ends of the list, one number far above it and a negative one.
    for (int code : {rcContactFileMissing + 1, 100, -1, rcUnknown - 1}) EXPECT_EQ(resultText(code), "") << code;
}

TEST(TrimChars, RemovesSetCharactersFromTheChosenEnds) {
    struct Case {
        bool left, right;
        const char* set;
        const char* text;
        const char* expected;
    };
    // Trimming stops at the first character outside the set. In the last row ">" goes, but "<"
    // stays because "Name" stands before it. An empty set removes nothing, not even blanks, and a
    // text made of set characters only ends up empty.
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

// The domain needs a dot, so "a@localhost" fails; dots may not lead, trail or repeat on either
// side of the "@". The last row shows that a trailing line break is not trimmed away but refuses
// the address.
TEST(IsValidEmail, RefusesMalformedAddresses) {
    for (const char* a : {"", "plainaddress", "a@localhost", "@example.com", "a@", "a@.com", "a@example.",
                          "a@example..com", ".a@example.com", "a.@example.com", "a..b@example.com",
                          "a@b@example.com", "a b@example.com", "a@exa mple.com", "a@exa_mple.com",
                          "a@exa+mple.com", "a\"b@example.com", "a@example.com>", "<a@example.com",
                          "пользователь@example.com", "a@пример.рф", "a@example.com\r\n"}) {
        EXPECT_FALSE(isValidEmail(a)) << a;
    }
}

// A reply to RCPT that refuses the address itself (RFC 3463 5.1.x about the
// recipient, 5.2.1, or a 550/553 whose words say the mailbox does not exist)
// is final; other refusals may be a policy of the moment.
TEST(AddressRefusal, OnlyTheAddressItselfIsFinal) {
    const struct {
        int code;
        const char* text;
        bool refusal;
        const char* status;
    } cases[] = {
        {550, "550 5.1.1 <a@b.test>: Recipient address rejected: User unknown", true, "5.1.1"},
        {550, "550-5.1.1 The email account that you tried to reach does not exist.550 5.1.1 Please try", true, "5.1.1"},
        {553, "553 5.1.3 Bad recipient address syntax", true, "5.1.3"},
        {550, "550 5.2.1 Mailbox disabled", true, "5.2.1"},
        {550, "550 Requested action not taken: mailbox does not exist", true, ""},
        {553, "553 sorry, no such user here", true, ""},
        {550, "550 mailbox unavailable", false, ""},
        {550, "550 5.7.1 Relaying denied", false, "5.7.1"},
        {554, "554 5.7.1 Client host rejected: Access denied", false, "5.7.1"},
        {550, "550 5.1.8 Sender address rejected", false, "5.1.8"},
        {552, "552 5.2.2 Mailbox full", false, "5.2.2"},
        {450, "450 4.1.1 User unknown (try later)", false, "4.1.1"},
        {421, "421 no such user today", false, ""},
        {550, "550 5.1.10 Recipient address rejected: Null MX", true, "5.1.10"},
        {550, "550 5.1.1.2 not a status", false, ""},
    };
    // The status is checked for refusals and non-refusals alike: 5.7.1 is reported although it
    // does not make the address final.
    for (const auto& c : cases) {
        EXPECT_EQ(isAddressRefusal(c.code, c.text), c.refusal) << c.text;
        EXPECT_EQ(replyEnhancedStatus(c.code, c.text), c.status) << c.text;
    }
}

}  // namespace
