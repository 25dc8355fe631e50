// What a mailing puts on the wire, read back with GMime: a contact's value
// is text in an HTML body and never names a picture, no character becomes
// "?", long lines and subjects stay within the limits of mail, a contact
// whose message cannot be made gets its own outcome, and an attachment that
// cannot be read stops the run before it starts.
#include <QFile>
#include <QRegularExpression>

#include <set>

#include "compose/personalize.h"
#include "mailing_window_fixture.h"
#include "support/fake_smtp_sink.h"
#include "support/gmime_reader.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;
using testsupport::readWithGMime;
using testsupport::ReadMessage;

// Takes the text by value, so the caller's copy keeps its line ends. Each CR goes, not only one
// before LF: "bye\r\n" becomes "bye\n", which lets the tests write the expected bodies with plain
// "\n".
std::string withoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The helpers are meant to be called in this order: startWithMessage, then the test's changes to
// the message, then addNamed, then mail. Tests that expect the start to be refused or questioned
// press the button themselves, because mail waits for a finished run.
class WireContentTest : public MailingWindowTest {
protected:
    // The window started with the usual message, every message the sink
    // takes kept; the message's settings for the test to change.
    MessageState& startWithMessage(FakeSmtpSink& sink) {
        // Switched on before anything can connect, since the tests read the messages back through
        // messageData() after the run.
        sink.keepMessages(true);
        start();
        configureMessage();
        // A reference into the live settings, not a copy: what the test assigns through it is what
        // the later click on the button mails.
        return ctx().settings().message;
    }
    // Contacts with these names (Field0) and Field1, Field2 values, "c<i>@example.com".
    void addNamed(const QStringList& names, const QStringList& field1 = {}, const QStringList& field2 = {}) {
        // One transaction holds all the rows, and the views are refreshed only after the commit.
        // The rows come in by SQL behind the window's back, so the refresh is what brings them
        // into its views.
        Transaction transaction(db());
        Statement insert = db().prepare(
            QStringLiteral("INSERT INTO Customers (Email, Field0, Field1, Field2, Sent) VALUES (?, ?, ?, ?, 0)"));
        for (int i = 0; i < names.size(); ++i) {
            insert.bind(1, QStringLiteral("c%1@example.com").arg(i)).bind(2, names[i]);
            // The value lists may be shorter than the names: a contact past the end of a list gets
            // a null QString, so addNamed({"First", "Second"}) gives two contacts with no Field1
            // or Field2 value.
            insert.bind(3, i < field1.size() ? field1[i] : QString());
            insert.bind(4, i < field2.size() ? field2[i] : QString());
            insert.run();
        }
        transaction.commit();
        ctx().views().refresh();
    }
    // Waits for the run to end, so messageData() and the Sent columns can be read as soon as it
    // returns. A failed ASSERT leaves only this helper; the calling test goes on to its own
    // checks.
    void mail(FakeSmtpSink& sink) {
        ctx().settings().servers = {server("only", sink.port(), 2)};
        button("tbnSendMessages")->click();
        ASSERT_TRUE(waitFor([this] { return runDone(); }));
    }
    static QString fileUrl(const QString& path) { return QStringLiteral("file://") + path; }
};

TEST_F(WireContentTest, ContactValuesArriveAsTextAndOnlyTheOperatorsPictureGoesInline) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("logo.png"));
    // A name column holds 50 characters: the file's URL must fit in it.
    const QString secret = QStringLiteral("/tmp/tw%1.txt").arg(QCoreApplication::applicationPid());
    // Both files must really exist. Without the second one a contact's value could never pull its
    // content into a message, and the checks for "SECRET-CONTENT" would pass without testing
    // anything. Each QFile closes at the end of its turn, so the bytes are on disk before the run.
    for (const auto& [path, bytes] : {std::pair{picture, "OPERATOR-PICTURE"}, std::pair{secret, "SECRET-CONTENT"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    FakeSmtpSink sink;
    MessageState& message = startWithMessage(sink);
    message.isHtml = true;
    message.previewHtml = QStringLiteral("<p>Dear ((B))</p><p><img src=\"") + fileUrl(picture) + QStringLiteral("\"></p>");
    // Four kinds of value: a picture from the local disk, a picture from the web, a link, and
    // plain text with the characters HTML escapes. The first stays under 50 characters: with a
    // seven-digit process number it has 37.
    const QStringList names = {QStringLiteral("<img src=\"") + fileUrl(secret) + QStringLiteral("\">"),
                               QStringLiteral("<img src=http://tracker.test/p.gif>"),
                               QStringLiteral("<a href=\"http://evil.test/\">click</a>"),
                               QStringLiteral("Tom & 'Jerry'")};
    addNamed(names);
    mail(sink);
    EXPECT_EQ(count("Sent = 1"), names.size());

    std::set<QString> seen;
    std::string htmlParts;  // for the failure message
    // The order of arrival is not assumed. Each message is compared with all the names, and the
    // ones recognised gather in a set that must be complete at the end.
    for (const std::string& raw : sink.messageData()) {
        const ReadMessage read = readWithGMime(raw);
        ASSERT_TRUE(read.parsed);
        const testsupport::ReadPart* html = read.part("text/html");
        // Collected before the assertions below, so the part may still be missing here and the
        // pointer has to be tested first.
        if (html != nullptr) htmlParts += html->content + "\n";
        const testsupport::ReadPart* text = read.part("text/plain");
        ASSERT_NE(html, nullptr);
        ASSERT_NE(text, nullptr);
        // The operator's own picture, and nothing else, goes out inline.
        ASSERT_EQ(read.count("image/png"), 1) << raw.substr(0, 3000);
        EXPECT_EQ(read.part("image/png")->content, "OPERATOR-PICTURE");
        EXPECT_EQ(read.parts.size(), 3u);
        // Looks through all the parts, so the file's content would be found as an attachment or a
        // picture as well as inside the text.
        for (const auto& part : read.parts) EXPECT_EQ(part.content.find("SECRET-CONTENT"), std::string::npos);
        // An escaped value starts with "&lt;", so these three searches match only live markup. The
        // operator's own tag does not trip them: it names another path, and its address is in
        // quotes, unlike "<img src=http".
        EXPECT_EQ(html->content.find("<img src=\"file://" + secret.toStdString()), std::string::npos);
        EXPECT_EQ(html->content.find("<a href"), std::string::npos);
        EXPECT_EQ(html->content.find("<img src=http"), std::string::npos);
        for (const QString& name : names) {
            // Escaped in the HTML part, so a reader shows the value as written;
            // the text part carries it as written.
            const std::string escaped = name.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")).toStdString();
            // toHtmlEscaped leaves the apostrophe alone, hence the extra replacement: "Tom &
            // 'Jerry'" is looked for as "Dear Tom &amp; &#39;Jerry&#39;</p>". The closing tag ties
            // the match to the end of the value.
            if (html->content.find("Dear " + escaped + "</p>") == std::string::npos) continue;
            EXPECT_NE(text->content.find("Dear " + name.toStdString()), std::string::npos) << text->content;
            seen.insert(name);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(names.size())) << htmlParts;
    // This file lies outside the temporary directory, which removes only its own contents, so it
    // is deleted by hand.
    QFile::remove(secret);
}

TEST_F(WireContentTest, EveryCharacterArrivesInTheCharsetItNeeds) {
    FakeSmtpSink sink;
    MessageState& message = startWithMessage(sink);
    message.isHtml = false;
    message.subject = QStringLiteral("Для ((B))");
    message.previewHtml = QStringLiteral("<DIV>Здравствуйте, ((B))!</DIV>");
    // The greeting is Cyrillic in all the messages, so the name decides the charset. "Иван" fits
    // windows-1251 together with the greeting; the other five hold a character that windows-1251
    // lacks and need utf-8 for the whole text.
    const QStringList names = {QStringLiteral("Müller"), QStringLiteral("Łódź"), QStringLiteral("naïve"),
                               QStringLiteral("日本"),   QStringLiteral("😀"),   QStringLiteral("Иван")};
    addNamed(names);
    mail(sink);
    EXPECT_EQ(count("Sent = 1"), names.size());

    std::set<QString> seen;
    for (const std::string& raw : sink.messageData()) {
        const ReadMessage read = readWithGMime(raw);
        ASSERT_TRUE(read.parsed);
        ASSERT_EQ(read.parts.size(), 1u);
        const std::string body = withoutCr(read.parts[0].content);
        for (const QString& name : names) {
            // The decoded subject tells which contact the message belongs to; the body is then
            // compared as a whole, with the closing DIV expected as one line end.
            if (read.subject != "Для " + name.toStdString()) continue;
            seen.insert(name);
            EXPECT_EQ(body, "Здравствуйте, " + name.toStdString() + "!\n");
            EXPECT_EQ(QString::fromStdString(read.parts[0].charset).toLower(),
                      name == QStringLiteral("Иван") ? QStringLiteral("windows-1251") : QStringLiteral("utf-8"));
        }
        // Neither the template nor a name holds a question mark, so one in the body can only stand
        // for a lost character.
        EXPECT_EQ(body.find('?'), std::string::npos) << body;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(names.size()));
}

TEST_F(WireContentTest, LongBodyLinesAndLongSubjectsStayWithinTheLimitsOfMail) {
    FakeSmtpSink sink;
    MessageState& message = startWithMessage(sink);
    QStringList words;
    // The numbers make the words differ, so a piece lost or swapped in folding shows up when the
    // whole subject and body are compared below.
    for (int i = 0; i < 300; ++i) words << QStringLiteral("слово%1").arg(i);
    const QString subject = words.join(QLatin1Char(' ')) + QStringLiteral(" ((B))");
    const QString longLine = words.join(QStringLiteral(" и ")) + QStringLiteral(" ((B))");
    message.isHtml = false;
    message.subject = subject;
    message.previewHtml = QStringLiteral("<DIV>") + longLine + QStringLiteral("</DIV><DIV>bye</DIV>");
    addNamed({QStringLiteral("Ольга")});
    mail(sink);
    ASSERT_EQ(sink.messageData().size(), 1u);
    const std::string raw = sink.messageData()[0];
    // Guards the test's own input. The line has 4,992 bytes in UTF-8: 3,790 for the words, 1,196
    // for the 299 joiners and 6 for the marker, so it cannot go out unbroken within 998.
    ASSERT_GT(longLine.toUtf8().size(), 3000);

    // Walks the raw message from one CRLF to the next. The length leaves out the CRLF itself, and
    // a last line without one runs to the end of the data, after which start passes the size and
    // ends the loop.
    for (size_t start = 0; start < raw.size();) {
        size_t end = raw.find("\r\n", start);
        if (end == std::string::npos) end = raw.size();
        EXPECT_LE(end - start, 998u) << raw.substr(start, 80);
        start = end + 2;
    }
    static const QRegularExpression encodedWord(QStringLiteral("=\\?[^?]+\\?[bBqQ]\\?[^?]*\\?="));
    int wordCount = 0;
    // The count goes up in the loop's own step, once for each word checked. The captured length
    // includes the "=?" and "?=" around the text, as the limit of 75 does.
    for (auto it = encodedWord.globalMatch(QString::fromStdString(raw)); it.hasNext(); ++wordCount)
        EXPECT_LE(it.next().capturedLength(), 75);
    // Keeps the loop above from passing with nothing to check. The subject's 1,505 Cyrillic
    // letters cannot fit into ten words of 75 characters.
    EXPECT_GT(wordCount, 10);

    const ReadMessage read = readWithGMime(raw);
    ASSERT_TRUE(read.parsed);
    EXPECT_EQ(QString::fromStdString(read.subject), words.join(QLatin1Char(' ')) + QStringLiteral(" Ольга"));
    ASSERT_EQ(read.parts.size(), 1u);
    EXPECT_EQ(read.parts[0].encoding, "quoted-printable");
    EXPECT_EQ(QString::fromStdString(withoutCr(read.parts[0].content)),
              words.join(QStringLiteral(" и ")) + QStringLiteral(" Ольга\nbye\n"));
}

// A contact whose personalised text passes the limit is not sent at all (not
// with another contact's text either); its row says why, the others go out.
TEST_F(WireContentTest, AContactWhoseMessageCannotBeMadeGetsItsOwnOutcome) {
    FakeSmtpSink sink;
    MessageState& message = startWithMessage(sink);
    message.isHtml = false;
    // 100,000 markers of D: nothing for the contacts whose D is empty, five
    // million characters for the one whose D holds 50.
    message.previewHtml = QStringLiteral("<DIV>Dear ((B)), your code is ((C)).") +
                          QString(QStringLiteral("((D))")).repeated(100000) + QStringLiteral("</DIV>");
    // Fifty characters times 100,000 markers make the 5,000,000 that only the second contact's
    // text grows to.
    const QString fifty(50, QLatin1Char('x'));
    addNamed({QStringLiteral("First"), QStringLiteral("Huge"), QStringLiteral("Third"), QStringLiteral("Fourth")},
             {QStringLiteral("code0"), QStringLiteral("code1"), QStringLiteral("code2"), QStringLiteral("code3")},
             {QString(), fifty, QString(), QString()});
    // Holds while 5,000,000 characters at two bytes each exceed the limit. If the limit is raised
    // past that, the test stops here instead of failing later in a puzzling way.
    ASSERT_GT(100000 * 50, kMaxPersonalizedBytes / 2);
    mail(sink);

    EXPECT_EQ(db().scalar("SELECT SendError FROM Customers WHERE Email = 'c1@example.com'").toString(),
              personalizedTooLargeText());
    // ToSend is cleared too, so the contact does not stay in the queue although it was not sent.
    EXPECT_EQ(count("Email = 'c1@example.com' AND Sent = 0 AND ToSend = 0"), 1);
    EXPECT_EQ(count("Sent = 1 AND SendError IS NULL"), 3);
    const std::vector<std::string> recipients = sink.recipients();
    EXPECT_EQ(std::count(recipients.begin(), recipients.end(), std::string("c1@example.com")), 0);
    EXPECT_EQ(sink.messages(), 3);
    // Each code belongs to one contact. With three messages taken, one that repeated another
    // contact's text would leave a code out of this set.
    std::set<std::string> codes;
    for (const std::string& raw : sink.messageData()) {
        const ReadMessage read = readWithGMime(raw);
        ASSERT_TRUE(read.parsed);
        ASSERT_EQ(read.parts.size(), 1u);
        const std::string body = withoutCr(read.parts[0].content);
        for (const char* code : {"code0", "code2", "code3"})
            if (body.find(std::string("your code is ") + code) != std::string::npos) codes.insert(code);
    }
    EXPECT_EQ(codes, (std::set<std::string>{"code0", "code2", "code3"}));
}

TEST_F(WireContentTest, AnAttachmentThatCannotBeReadStopsTheRunBeforeItStarts) {
    FakeSmtpSink sink;
    startWithMessage(sink);
    QTemporaryDir dir;
    const QString readable = dir.filePath(QStringLiteral("ok.txt"));
    QFile f(readable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ok");
    // Closed by hand because f lives to the end of the test; otherwise the two bytes could still
    // sit in its buffer when the button is pressed.
    f.close();
    // The folder "gone" is never made, so the path cannot be opened. The readable file stands
    // first in the list, and the box still has to name this one.
    const QString missing = dir.filePath(QStringLiteral("gone/price list.pdf"));
    ctx().settings().message.attachments = {readable, missing};
    addNamed({QStringLiteral("First"), QStringLiteral("Second")});
    ctx().settings().servers = {server("only", sink.port(), 2)};
    button("tbnSendMessages")->click();

    // Checked straight after the click with no wait, so the refusal has to come within the click
    // itself. No contact may be queued, stamped with a date or lead to a connection.
    EXPECT_FALSE(mailing->run().active());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains(missing)) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(count("ToSend = 1"), 0);
    EXPECT_EQ(count("SentDate IS NOT NULL"), 0);
    EXPECT_EQ(sink.connections(), 0);
    EXPECT_TRUE(window->navigationEnabled());
}


// The start's first box names what the message leaves out for the group's
// contacts: the empty markers and the missing own files. "Нет" changes
// nothing; "Да" mails, each contact with its own file, and the contact whose
// file is missing gets code 22 and its own text while the others go out.
TEST_F(WireContentTest, StartBoxNamesTheHolesAndEachContactGetsItsOwnFile) {
    FakeSmtpSink sink;
    startWithMessage(sink);
    QTemporaryDir dir;
    for (const char* name : {"f0.pdf", "f2.pdf"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The content repeats the file's name, so a received part shows by itself which contact's
        // file it is.
        f.write(QByteArray("file ") + name);
    }
    // The marker is part of the path and is filled in for each contact: for the first one it ends
    // in "/f0.pdf".
    ctx().settings().message.attachments = {dir.path() + QStringLiteral("/((D))")};
    addNamed({QStringLiteral("First"), QString(), QStringLiteral("Third")},
             {QStringLiteral("x"), QStringLiteral("y"), QString()},
             {QStringLiteral("f0.pdf"), QStringLiteral("nope.pdf"), QStringLiteral("f2.pdf")});
    ctx().settings().servers = {server("only", sink.port(), 2)};

    // The answer is set before the click, since the box is answered as soon as it is shown. The
    // second contact lacks a name and its file, the third lacks Field1, so each of the three lines
    // counts one contact.
    boxes.setAnswer(kIdNo);
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return !boxes.shown.isEmpty() && !mailing->checkingMessage(); }));
    ASSERT_EQ(boxes.shown.size(), 1);
    const QString first = boxes.shown[0].text;
    for (const char* line : {"((B)) пусто у одного контакта", "((C)) пусто у одного контакта",
                             "Файл вложения из столбца ((D)) не найден у одного контакта"})
        EXPECT_TRUE(first.contains(QString::fromUtf8(line))) << first.toStdString();
    EXPECT_FALSE(mailing->run().active());
    EXPECT_EQ(count("ToSend = 1"), 0);
    EXPECT_EQ(sink.connections(), 0);

    // Same contacts and message, now with consent. The first attempt left nobody queued, so this
    // run starts from the same state.
    boxes.setAnswer(kIdYes);
    mail(sink);
    EXPECT_EQ(count("Sent = 1"), 2);
    EXPECT_EQ(count("Sent = 0 AND SendError LIKE 'Файл вложения «nope.pdf» не найден%' AND Email = 'c1@example.com'"), 1);
    std::set<std::string> files;
    for (const std::string& raw : sink.messageData()) {
        const ReadMessage read = readWithGMime(raw);
        ASSERT_TRUE(read.parsed);
        // The test for a part that begins with "file " picks the attachments out from the message
        // text.
        for (const auto& part : read.parts)
            if (part.content.rfind("file ", 0) == 0) files.insert(part.content);
        // The address in the raw message tells whose it is, and the file name must stand there
        // too: content and name are checked separately.
        const bool toFirst = raw.find("c0@example.com") != std::string::npos;
        EXPECT_NE(raw.find(toFirst ? "f0.pdf" : "f2.pdf"), std::string::npos);
    }
    EXPECT_EQ(files, (std::set<std::string>{"file f0.pdf", "file f2.pdf"}));
}

// A group too large to read at once is checked in the background: the start
// is locked meanwhile, a progress line shows, and the box comes when the
// count is done.
TEST_F(WireContentTest, LargeGroupIsCheckedInTheBackgroundBeforeTheStartBox) {
    FakeSmtpSink sink;
    startWithMessage(sink);
    {
        Transaction transaction(db());
        Statement insert =
            db().prepare(QStringLiteral("INSERT INTO Customers (Email, Field0, Field1, Sent) VALUES (?, ?, 'x', 0)"));
        // A null name at i = 0, 1000, and so on to 29000 makes 30 contacts with an empty ((B)).
        // Field1 is "x" in all the rows, so ((C)) adds no hole.
        for (int i = 0; i < 30000; ++i) {
            insert.bind(1, QStringLiteral("c%1@example.com").arg(i));
            insert.bind(2, i % 1000 == 0 ? QVariant() : QVariant(QStringLiteral("n")));
            insert.run();
        }
        transaction.commit();
    }
    ctx().views().refresh();
    ctx().settings().servers = {server("only", sink.port(), 2)};
    boxes.setAnswer(kIdNo);
    button("tbnSendMessages")->click();
    // Read straight after the click, before any wait. If the group were checked inside the click,
    // the lock and the progress line would already be gone here.
    EXPECT_TRUE(mailing->checkingMessage());
    EXPECT_FALSE(button("tbnSendMessages")->isEnabled());
    EXPECT_TRUE(panelText().startsWith(QStringLiteral("Проверка полей сообщения"))) << panelText().toStdString();
    ASSERT_TRUE(waitFor([this] { return !boxes.shown.isEmpty(); }));
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("((B)) пусто у 30 контактов"))) << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(button("tbnSendMessages")->isEnabled());
    EXPECT_FALSE(mailing->run().active());
    EXPECT_EQ(count("ToSend = 1"), 0);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
