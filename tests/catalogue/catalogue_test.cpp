// The catalogues against the sources: every Russian literal in src/ has a
// reviewed translation in each po/<lang>.po, no entry outlives its text, and a
// translation keeps what the program fills in or the window needs (%1, ((B)),
// the accelerator, tags, line breaks). Then the reader and the extractor
// themselves on small sources.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "catalogue_texts.h"

using namespace tarnwick::catalogue;

namespace {

// Falls back to the current directory when the variable is unset or empty. The list of
// parameterised tests depends on it, so it must be set before gtest registers them.
QString sourceRoot() {
    const QByteArray dir = qgetenv("TARNWICK_SOURCE_DIR");
    return dir.isEmpty() ? QStringLiteral(".") : QString::fromLocal8Bit(dir);
}

// Paths as std::string: gtest prints them in a failure's name.
std::vector<std::string> catalogues() {
    std::vector<std::string> files;
    const QDir po(QDir(sourceRoot()).filePath(QStringLiteral("po")));
    // Sorting by name keeps the order of the tests the same on every file system.
    for (const QString& name : po.entryList({QStringLiteral("*.po")}, QDir::Files, QDir::Name))
        files.push_back(po.filePath(name).toStdString());
    return files;
}

// Names the first place of a text, for failure messages. The text must have at least one place,
// since begin() is dereferenced unchecked.
std::string where(const SourceText& text) {
    const auto& [file, line] = *text.places.begin();
    return (file + QLatin1Char(':') + QString::number(line)).toStdString();
}

// True as soon as one character lies in the block U+0400 to U+04FF; an empty text gives false.
bool hasCyrillic(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; });
}

// The parameter is the path of one .po file, so each TEST_P below runs once per catalogue.
class Catalogue : public testing::TestWithParam<std::string> {
protected:
    QString path() const { return QString::fromStdString(GetParam()); }
};

TEST(Catalogues, ThereIsAnEnglishOneAndTheSourcesHaveTexts) {
    const auto all = catalogues();
    // The path is put together exactly as catalogues() does it, because the search compares plain
    // strings. With an empty list the parameterised tests would have no file to run on.
    EXPECT_NE(std::find(all.begin(), all.end(), QDir(sourceRoot()).filePath(QStringLiteral("po/en.po")).toStdString()), all.end());
    // The extractor must see the windows' texts, or every check below passes on nothing.
    const SourceTexts texts = collectTexts(QDir(sourceRoot()).filePath(QStringLiteral("src")));
    EXPECT_GT(texts.size(), 300u);
    EXPECT_TRUE(texts.count(QStringLiteral("&Контакты")));
}

TEST_P(Catalogue, EveryTextOfTheSourcesIsTranslatedAndNoEntryIsStale) {
    QString error;
    const std::vector<PoEntry> entries = readPo(path(), &error);
    // Stops here on an unreadable catalogue; going on would report every text of the sources as
    // lacking an entry.
    ASSERT_FALSE(entries.empty()) << GetParam() << ": " << error.toStdString();
    const SourceTexts texts = collectTexts(QDir(sourceRoot()).filePath(QStringLiteral("src")));
    // The map points into entries, which must therefore outlive it and stay unchanged. Obsolete
    // entries are left out, so a text that has only an obsolete entry counts as having none.
    std::map<QString, const PoEntry*> byId;
    for (const PoEntry& entry : entries)
        if (!entry.obsolete) byId.emplace(entry.id, &entry);

    // Failures are added without leaving the loop, so one run lists every text that needs work. A
    // fuzzy entry counts as untranslated even when it holds a translation.
    for (const auto& [text, source] : texts) {
        const auto found = byId.find(text);
        if (found == byId.end()) {
            ADD_FAILURE() << where(source) << ": \"" << text.toStdString()
                          << "\" has no entry (run make update-po and translate it)";
        } else if (found->second->translation.isEmpty() || found->second->fuzzy) {
            ADD_FAILURE() << where(source) << ": \"" << text.toStdString() << "\" is "
                          << (found->second->fuzzy ? "fuzzy" : "untranslated");
        }
    }
    // The opposite direction: an active entry whose text the extractor no longer finds is stale.
    for (const auto& [id, entry] : byId)
        EXPECT_TRUE(texts.count(id)) << "line " << entry->line << ": \"" << id.toStdString()
                                     << "\" is in no source any more (run make update-po)";
}

TEST_P(Catalogue, TranslationsKeepWhatTheProgramFillsIn) {
    for (const PoEntry& entry : readPo(path())) {
        // Empty translations are reported by the test above, so they are passed over here. Fuzzy
        // ones are still compared.
        if (entry.obsolete || entry.translation.isEmpty()) continue;
        EXPECT_EQ(placeholdersOf(entry.translation), placeholdersOf(entry.id))
            << "line " << entry.line << ": \"" << entry.id.toStdString() << "\" -> \""
            << entry.translation.toStdString() << "\"";
        // Only the English catalogue is held to this, since another language may itself be written
        // in Cyrillic.
        if (path().endsWith(QStringLiteral("/en.po"))) {
            EXPECT_FALSE(hasCyrillic(entry.translation)) << "line " << entry.line << ": " << entry.translation.toStdString();
        }
    }
}

// The file's base name becomes the test's suffix, "en" for en.po. gtest accepts only letters,
// digits and underscores there and wants each name once, so a file called pt-BR.po would not do.
INSTANTIATE_TEST_SUITE_P(Po, Catalogue, testing::ValuesIn(catalogues()),
                         [](const auto& info) { return QFileInfo(QString::fromStdString(info.param)).baseName().toStdString(); });

// Order does not matter, as "%2 ... %1" equals "%1 ... %2", but number and kind do: %1 is not %2
// and %s is not %d. An accelerator has to be present on both sides or on neither, whichever letter
// it marks. A percent sign with nothing after it is no placeholder.
TEST(Placeholders, AMissingOrChangedOneIsSeen) {
    struct Case { const char* source; const char* translation; bool same; };
    const Case cases[] = {
        {"Контактов: %1", "Contacts: %1", true},
        {"Отправлено: %1, не отправлено: %2", "Not sent: %2, sent: %1", true},
        {"Контактов: %1", "Contacts", false},
        {"Контактов: %1", "Contacts: %2", false},
        {"Адрес %s неправильный", "Address %d is invalid", false},
        {"Адрес %s неправильный", "Address %s is invalid", true},
        {"Выражения ((B)), ((C))", "Expressions ((B)), ((C))", true},
        {"Выражения ((B)), ((C))", "Expressions ((B)), ((D))", false},
        {"&Контакты", "&Contacts", true},
        {"&Контакты", "Contacts", false},
        {"Контакты", "&Contacts", false},
        {"Файлы &amp; папки", "Files &amp; folders", true},
        {"<b>Внимание</b>", "<b>Warning</b>", true},
        {"<b>Внимание</b>", "Warning", false},
        {"Строка\n", "Line", false},
        {"\nСтрока", "\nLine", true},
        {"100%", "100%", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeholdersOf(QString::fromUtf8(c.source)) == placeholdersOf(QString::fromUtf8(c.translation)), c.same)
            << c.source << " -> " << c.translation;
}

TEST(Extractor, FindsTheRussianLiteralsAsTheProgramSeesThem) {
    const QByteArray source = R"SRC(
#include "ui/окно.h"
// translate("В комментарии")
/* translate("В блоке
   комментария") */
auto a = translate(QStringLiteral("Один"));
auto b = translate("Склеенный " /* между */ "текст"
                   "\n");
auto c = QStringLiteral("Кавычки \"внутри\" и \\ слэш\tтаб");
auto d = '"'; auto e = "Не \u0434ата \x41";
auto f = u8"С префиксом"; auto g = R"x(Сырой "текст")x";
auto h = "english only"; int n = 1'000;
auto i = "Данные";  // notr: a value of the file format
auto j = "Последний";
auto k = L'"'; auto m = 0x1'F; auto n = u8'"'; auto o = "Хвост";
)SRC";
    const auto found = textsOfSource(source);
    std::map<QString, int> texts(found.begin(), found.end());
    const std::map<QString, int> expected = {
        {QStringLiteral("Один"), 6},
        {QStringLiteral("Склеенный текст\n"), 7},
        {QStringLiteral("Кавычки \"внутри\" и \\ слэш\tтаб"), 9},
        {QStringLiteral("Не дата A"), 10},
        {QStringLiteral("С префиксом"), 11},
        {QStringLiteral("Сырой \"текст\""), 11},
        {QStringLiteral("Последний"), 14},
        {QStringLiteral("Хвост"), 15},
    };
    EXPECT_EQ(texts, expected);
}

TEST(PoReader, ReadsContinuedFuzzyAndObsoleteEntries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("xx.po"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(msgid ""
msgstr ""
"Language: xx\n"

#: src/a.cpp
msgid "Один"
msgstr "One"

#, fuzzy
msgid ""
"Две\n"
"строки"
msgstr "Two \"lines\""

msgid "Пусто"
msgstr ""

#~ msgid "Старое"
#~ msgstr "Old"
)");
    // Closing writes out the buffered text, which readPo then reads through the path.
    file.close();
    const auto entries = readPo(path);
    // Five msgid records give four entries, because the header with its empty msgid is not
    // returned. The assertion also guards the indexing below.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].id, QStringLiteral("Один"));
    EXPECT_EQ(entries[0].translation, QStringLiteral("One"));
    EXPECT_FALSE(entries[0].fuzzy);
    EXPECT_EQ(entries[1].id, QStringLiteral("Две\nстроки"));
    EXPECT_EQ(entries[1].translation, QStringLiteral("Two \"lines\""));
    EXPECT_TRUE(entries[1].fuzzy);
    EXPECT_TRUE(entries[2].translation.isEmpty());
    EXPECT_FALSE(entries[2].fuzzy);
    EXPECT_TRUE(entries[3].obsolete);
    EXPECT_EQ(entries[3].id, QStringLiteral("Старое"));
}

TEST(Pot, IsTheSameFromRunToRunAndSortedByText) {
    // Texts and places are added out of order on purpose of the checks below: "Б" comes before
    // "А", and b.cpp before a.cpp.
    SourceTexts texts;
    texts[QStringLiteral("Б")].places = {{QStringLiteral("src/b.cpp"), 3}, {QStringLiteral("src/a.cpp"), 9}};
    texts[QStringLiteral("А\nвторая")].places = {{QStringLiteral("src/c.cpp"), 1}};
    const QByteArray pot = potOf(texts);
    EXPECT_EQ(pot, potOf(texts));
    // A text with a line break is written as an empty first string followed by one string per
    // line. References carry file names without line numbers, so moving a text within its file
    // leaves the output unchanged. indexOf gives -1 for a piece that is not found, which fails the
    // comparisons.
    const qsizetype first = pot.indexOf("msgid \"\"\n\"А\\n\"\n\"вторая\"");
    const qsizetype second = pot.indexOf("#: src/a.cpp src/b.cpp\nmsgid \"Б\"");
    EXPECT_GT(first, 0) << pot.toStdString();
    EXPECT_GT(second, first) << pot.toStdString();
    EXPECT_FALSE(pot.contains("Creation-Date"));
}

}  // namespace
