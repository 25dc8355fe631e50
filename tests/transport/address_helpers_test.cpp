#include "transport/address_helpers.h"

#include <gtest/gtest.h>

#include "transport/result_codes.h"

using namespace tarnwick;

namespace {

TEST(ResultText, EveryCodeHasItsOperatorText) {
    const std::pair<int, const char*> table[] = {
        {0, "Ok"},
        {1, "Ошибка соединения"},
        {2, "Ошибка авторизации"},
        {3, "Ошибка отклика сервера"},
        {4, "Ошибка соединения TLS"},
        {5, "Ошибка соединения SSL"},
        {6, "Ошибка при указании адреса отправителя"},
        {7, "Ошибка при указании адреса получателя"},
        {8, "Ошибка отправки письма"},
        {9, "Ошибка обмена данными"},
        {10, "Ошибка открытия файла"},
        {11, "Файл слишком большой"},
        {12, "Ошибка чтения файла"},
        {13, "Занят"},
        {14, "Список адресов пуст"},
        {15, "Список серверов пуст"},
        {16, "Прервано"},
        {17, ""},
        {18, "Пользователь не существует"},
        {19, "Ошибка подписи DKIM"},
        {20, ""},
        {100, ""},
        {-1, ""},
        {65534, ""},
        {65535, "Неизвестная ошибка"},
    };
    for (const auto& [code, text] : table) EXPECT_EQ(ResultText(code), text) << code;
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
        EXPECT_EQ(TrimChars(c.left, c.right, c.set, c.text), c.expected)
            << c.text << " left=" << c.left << " right=" << c.right;
    }
}

TEST(IsValidEmail, AcceptsEverydayAddresses) {
    for (const char* a : {"a@b.cc", "first.last-name+tag@mail.example-domain.com", "user_1@example.org",
                          "UPPER@EXAMPLE.COM", "x@sub.domain.example.travel", "123@456.78"}) {
        EXPECT_TRUE(IsValidEmail(a)) << a;
    }
}

TEST(IsValidEmail, RefusesMalformedAddresses) {
    for (const char* a : {"", "plainaddress", "a@localhost", "@example.com", "a@", "a@.com", "a@example.",
                          "a@example..com", ".a@example.com", "a.@example.com", "a..b@example.com",
                          "a@b@example.com", "a b@example.com", "a@exa mple.com", "a@exa_mple.com",
                          "a@exa+mple.com", "a\"b@example.com", "a@example.com>", "<a@example.com",
                          "пользователь@example.com", "a@пример.рф", "a@example.com\r\n"}) {
        EXPECT_FALSE(IsValidEmail(a)) << a;
    }
}

}  // namespace
