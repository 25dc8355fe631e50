// The language of the texts and the locale of dates and numbers, chosen from
// the desktop's variables.
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QStringList>

#include "base/locale_setup.h"
#include "base/translation.h"

namespace tarnwick {
namespace {

TEST(Language, FollowsTheDesktopVariablesInGettextsOrder) {
    // Catalogues present: English and Brazilian Portuguese.
    const QStringList installed = {"en", "pt_BR"};
    // Russian is deliberately absent from the installed list: the cases below still expect "ru",
    // so that answer must not depend on a catalogue being found.
    const auto has = [&](const QString& language) { return installed.contains(language); };
    // The variables are filled by position, LANGUAGE, LC_ALL, LC_MESSAGES, LANG, so reordering the
    // fields of LocaleVariables would silently change what each row tests.
    struct Case { const char* what; LocaleVariables variables; const char* language; };
    // An unusable LANGUAGE entry is skipped, not fatal: "de:ru:en" passes over de and stops at ru.
    // A list with entries but no match, "de:fr", ends at English and never reaches the Russian
    // LANG, while "::" holds no entries and does reach it.
    const Case cases[] = {
        {"nothing set", {}, "ru"},
        {"the C locale names no language", {"", "", "", "C.UTF-8"}, "ru"},
        {"POSIX", {"", "POSIX", "", ""}, "ru"},
        {"a Russian desktop", {"", "", "", "ru_RU.UTF-8"}, "ru"},
        {"an American desktop", {"", "", "", "en_US.UTF-8"}, "en"},
        {"a British one takes the English catalogue", {"", "", "", "en_GB.UTF-8"}, "en"},
        {"a German one without a catalogue: English", {"", "", "", "de_DE.UTF-8@euro"}, "en"},
        {"a catalogue of the exact language", {"", "", "", "pt_BR.UTF-8"}, "pt_BR"},
        {"LC_MESSAGES before LANG", {"", "", "ru_RU.UTF-8", "en_US.UTF-8"}, "ru"},
        {"LC_ALL before LC_MESSAGES", {"", "en_US.UTF-8", "ru_RU.UTF-8", ""}, "en"},
        {"LANGUAGE before everything", {"en", "ru_RU.UTF-8", "", ""}, "en"},
        {"LANGUAGE for Russian on an English desktop", {"ru", "", "", "en_US.UTF-8"}, "ru"},
        {"LANGUAGE, even under the C locale", {"en", "", "", "C"}, "en"},
        {"the first usable entry of the list", {"de:ru:en", "", "", ""}, "ru"},
        {"the list's entries with catalogues first", {"fr:pt_BR", "", "", "ru_RU.UTF-8"}, "pt_BR"},
        {"nothing usable in the list: English", {"de:fr", "", "", "ru_RU.UTF-8"}, "en"},
        {"an empty list defers to the locale", {"::", "", "", "ru_RU.UTF-8"}, "ru"},
    };
    // The row's description is streamed into the failure message, since every row shares this one
    // line.
    for (const Case& c : cases) EXPECT_EQ(chooseLanguage(c.variables, has), QString::fromLatin1(c.language)) << c.what;
}

TEST(Language, WithoutAnEnglishCatalogueEnglishIsStillTheAnswer) {
    // The texts then stay Russian through gettext; the choice must not fall back to another catalogue.
    EXPECT_EQ(chooseLanguage({"", "", "", "en_US.UTF-8"}, [](const QString&) { return false; }), "en");
}

TEST(Locale, DatesAndNumbersFollowTheDesktopAndRussianWhenItNamesNone) {
    EXPECT_EQ(desktopLocale(QLocale(QLocale::English, QLocale::UnitedStates)).name(), "en_US");
    // No catalogue matters here: German keeps its own date format although its texts would fall
    // back to English.
    EXPECT_EQ(desktopLocale(QLocale(QLocale::German, QLocale::Germany)).name(), "de_DE");
    EXPECT_EQ(desktopLocale(QLocale::c()).name(), "ru_RU");
    const QDate date(2009, 12, 18);
    // The two results are compared with each other, not with fixed strings, because short formats
    // come from Qt's locale data and can change between Qt versions.
    EXPECT_NE(desktopLocale(QLocale(QLocale::English, QLocale::UnitedStates)).toString(date, QLocale::ShortFormat),
              desktopLocale(QLocale::c()).toString(date, QLocale::ShortFormat));
}

}  // namespace
}  // namespace tarnwick
