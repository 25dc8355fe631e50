/*
 * Tests how a vCard address book becomes contacts. The first two tests check parsing alone: rowsOf
 * runs the reader over bytes in memory and gathers the rows. The fixture tests write a file into a
 * temporary folder, take it through analyseImportFile, ImportDialogState and importContacts, and
 * read the Customers table back with column. The last of them does the same with comma-separated
 * exports whose heading line has to reveal the columns. The steps depend on each other: the dialog
 * state is built from the analysis, and a successful import here takes its options from that
 * state.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/errors.h"
#include "contacts/schema.h"
#include "importexport/csv_import.h"
#include "importexport/csv_reader.h"
#include "importexport/vcard_reader.h"
#include "support/contact_db_fixture.h"

namespace tarnwick {
namespace {

using testing_contacts::ContactDbTest;

// The same vector is handed to vcardRows for card after card, so the result is one flat list in
// card order, not a list per card. A card with two addresses gives two rows with everyAddress and
// one without it.
std::vector<QStringList> rowsOf(const QByteArray& text, bool everyAddress) {
    std::vector<QStringList> rows;
    readVCards(text, [&](const VCard& card, qint64) {
        vcardRows(card, everyAddress, rows);
        return true;
    });
    return rows;
}

QString cp1251Qp(const QString& text) {
    // Quoted-printable of the windows-1251 bytes of a Cyrillic text.
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The letters U+0410 to U+044F lie in the same order as the bytes 0xC0 to 0xFF: И is
        // U+0418, so 0xC0 + 8 gives =C8. The text must keep to ASCII and these letters, since
        // another character would come out as the hex of its Unicode number. An equals sign is not
        // escaped either.
        const int b = u >= 0x410 && u <= 0x44F ? 0xC0 + (u - 0x410) : u;
        out += b < 0x80 ? QByteArray(1, static_cast<char>(b)) : "=" + QByteArray::number(b, 16).toUpper();
    }
    return QString::fromLatin1(out);
}

struct CardCase {
    const char* name;
    QByteArray text;
    bool everyAddress;
    std::vector<QStringList> rows;  // E-mail, full name, given, family, organisation, phone
};

// The 2.1 card is cut after 12 quoted-printable characters, which is four letters of three
// characters each, so the soft break falls between two escapes and not inside one. Its address is
// folded as well: under 2.1 the blank after the line break stays, hence the expected "anna@example
// .com". Of ORG only the part before the semicolon is expected.
TEST(VCardReader, CardsBecomeRowsPerAddressOrPreferred) {
    const QByteArray twoAddresses =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иван Петров\r\nN:Петров;Иван;;;\r\nORG:ООО \"Ромашка\";Отдел\r\n"
        "EMAIL;TYPE=INTERNET:ivan@work.ru\r\nEMAIL;TYPE=INTERNET,pref:ivan@home.ru\r\nTEL;TYPE=CELL:+7 900 111\r\n"
        "END:VCARD\r\n";
    // 2.1 in windows-1251, quoted-printable with a soft break, a folded line.
    const QByteArray folded = QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:") +
                              cp1251Qp(QStringLiteral("Сидорова;Анна")).toLatin1().left(12) + "=\r\n" +
                              cp1251Qp(QStringLiteral("Сидорова;Анна")).toLatin1().mid(12) +
                              "\r\nFN;CHARSET=windows-1251;QUOTED-PRINTABLE:" +
                              cp1251Qp(QStringLiteral("Анна Сидорова")).toLatin1() +
                              "\r\nEMAIL;INTERNET;PREF:anna@example\r\n .com\r\nEND:VCARD\r\n";
    // PREF=1 makes the second address win over the one listed first. With no FN the full name is
    // put together from N, so Smith;John becomes John Smith, and the tel: before the number is
    // dropped. The second card has no EMAIL and must still give a row, with an empty first field.
    const QByteArray v4 =
        "BEGIN:VCARD\nVERSION:4.0\nN:Smith;John;;;\nEMAIL:john@a.org\nEMAIL;PREF=1:john@b.org\n"
        "TEL;VALUE=uri;PREF=1:tel:+1-555\nNOTE:with\\, escapes\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:4.0\nFN:Без адреса\nEND:VCARD\n";
    const std::vector<CardCase> cases = {
        {"every address of a card", twoAddresses, true,
         {{"ivan@work.ru", "Иван Петров", "Иван", "Петров", "ООО \"Ромашка\"", "+7 900 111"},
          {"ivan@home.ru", "Иван Петров", "Иван", "Петров", "ООО \"Ромашка\"", "+7 900 111"}}},
        {"the preferred address only", twoAddresses, false,
         {{"ivan@home.ru", "Иван Петров", "Иван", "Петров", "ООО \"Ромашка\"", "+7 900 111"}}},
        {"a folded 2.1 card in windows-1251", folded, true,
         {{"anna@example .com", "Анна Сидорова", "Анна", "Сидорова", "", ""}}},
        {"4.0: PREF=1, a name from N, a card without an address", v4, false,
         {{"john@b.org", "John Smith", "John", "Smith", "", "+1-555"}, {"", "Без адреса", "", "", "", ""}}},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QStringList> rows = rowsOf(c.text, c.everyAddress);
        ASSERT_EQ(rows.size(), c.rows.size());
        // Joined rows differ also when a trailing empty field is missing, and a failure shows the
        // whole row at once.
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].join('|'), c.rows[i].join('|'));
    }
}

TEST(VCardReader, FoldingOf3AndLaterDropsTheBlank) {
    const std::vector<QStringList> rows =
        rowsOf("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Long\r\n  Name\r\nEMAIL:a@b.\r\n ru\r\nEND:VCARD\r\n", true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(0), QStringLiteral("a@b.ru"));
    EXPECT_EQ(rows[0].value(1), QStringLiteral("Long Name"));
}

class AddressBookImportTest : public ContactDbTest {
protected:
    // The file is closed, and so flushed, when f is destroyed on return; whoever opens the path
    // afterwards sees the full content.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QStringList column(const QString& name) {
        QStringList values;
        // A column name cannot be bound as a parameter, so it is put into the SQL text. NULL is
        // shown as <null> to keep it apart from an empty string.
        Statement q = db().prepare(QStringLiteral("SELECT %1 FROM Customers ORDER BY ID").arg(name));
        while (q.step()) values << (q.isNull(0) ? QStringLiteral("<null>") : q.text(0));
        return values;
    }
    QTemporaryDir dir;
};

TEST_F(AddressBookImportTest, AVcfFileGoesThroughTheSameWizard) {
    const QString path = write(QStringLiteral("book.vcf"),
                               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иван Петров\r\nN:Петров;Иван\r\n"
                               "EMAIL:ivan@work.ru\r\nEMAIL;TYPE=pref:ivan@home.ru\r\nEND:VCARD\r\n"
                               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Олег\r\nEMAIL:oleg@example.com\r\nEND:VCARD\r\n");
    const ImportAnalysis analysis = analyseImportFile(path);
    EXPECT_EQ(analysis.kind, ImportFileKind::AddressBook);
    ImportDialogState state(analysis);
    EXPECT_TRUE(state.header());
    EXPECT_EQ(state.emailColumn(), 0);
    EXPECT_EQ(state.nameChoice(), 2);  // the formatted name
    // The two cards hold three addresses, so the preview has three rows at first and one per card
    // after the switch.
    EXPECT_EQ(state.previewRows().size(), 3);
    state.setEveryAddress(false);
    EXPECT_EQ(state.previewRows().size(), 2);

    // Both passes import into the same table. The second expects its own two addresses and no
    // others, so it also checks that an import replaces the rows of the one before.
    for (const bool every : {true, false}) {
        state.setEveryAddress(every);
        const ImportOutcome outcome = importContacts(db(), kFirstContactTable, path, state.options());
        EXPECT_EQ(outcome.rowsAdded, every ? 3 : 2);
        EXPECT_EQ(column("Email"), every ? QStringList({"ivan@work.ru", "ivan@home.ru", "oleg@example.com"})
                                         : QStringList({"ivan@home.ru", "oleg@example.com"}));
        EXPECT_EQ(column("Field0").value(0), QStringLiteral("Иван Петров"));
        EXPECT_EQ(outcome.columns[2].title, QStringLiteral("C - Имя"));
    }
}

TEST_F(AddressBookImportTest, AFileWithoutCardsIsNamedAndNothingIsImported) {
    insertContact(kFirstContactTable, QStringLiteral("kept@example.com"));
    const QString path = write(QStringLiteral("notes.vcf"), "just some text\r\n");
    // The message is looked at too, which EXPECT_THROW would not allow; ADD_FAILURE covers the
    // case that nothing is thrown.
    try {
        analyseImportFile(path);
        ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("notes.vcf")));
    }
    EXPECT_THROW(importContacts(db(), kFirstContactTable, path, ImportOptions{}), AppError);
    // The contact put in beforehand would be gone if the import emptied the table before it found
    // the file unreadable.
    EXPECT_EQ(column("Email"), QStringList({"kept@example.com"}));
}

// The export header lines of Google Contacts and Outlook name their columns;
// a row whose first address column is empty takes the next one that is not.
TEST_F(AddressBookImportTest, GoogleAndOutlookHeaderLinesGuessTheColumns) {
    struct Case {
        const char* name;
        QByteArray text;
        int email;
        // One more than the column's index: First Name is column 0 in the Google line and gives 1,
        // column 1 in the Outlook line and gives 2.
        int nameChoice;
        QStringList imported;
    };
    const std::vector<Case> cases = {
        {"Google Contacts",
         "First Name,Middle Name,Last Name,E-mail 1 - Label,E-mail 1 - Value,E-mail 2 - Label,E-mail 2 - Value\r\n"
         "Иван,,Петров,* Home,ivan@example.com,,\r\nОлег,,Сидоров,,,Work,oleg@example.com\r\n",
         4, 1, {"ivan@example.com", "oleg@example.com"}},
        {"Outlook",
         "Title,First Name,Middle Name,Last Name,E-mail Address,E-mail Type,E-mail 2 Address,E-mail 3 Address\r\n"
         ",Анна,,Смирнова,,SMTP,,anna@example.com\r\n,Борис,,Котов,boris@example.com,SMTP,,\r\n",
         4, 2, {"anna@example.com", "boris@example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QStringLiteral("export.csv"), c.text);
        const ImportAnalysis analysis = analyseImportFile(path);
        EXPECT_TRUE(analysis.headerGuess);
        EXPECT_EQ(analysis.emailColumn, c.email);
        EXPECT_EQ(analysis.nameChoice, c.nameChoice);
        // The state is used untouched, so the guesses alone steer the import. In Анна's row column
        // 4 is empty and the address comes from column 7, past the SMTP in column 5.
        importContacts(db(), kFirstContactTable, path, ImportDialogState(analysis).options());
        EXPECT_EQ(column("Email"), c.imported);
    }
}

}  // namespace
}  // namespace tarnwick
