// "Список исключений" on the Mailing step: the operator imports what the
// unsubscribe page collected, and writes the suppression list out and reads
// one in; each says what it did in a box.
#include <QAction>
#include <QFile>
#include <QMenu>

#include "contacts/bounce_marks.h"
#include "contacts/return_tokens.h"
#include "mailing_window_fixture.h"

namespace tarnwick::mailing_ui {
namespace {

class SuppressionMenuTest : public MailingWindowTest {
protected:
    QAction* action(const char* name) {
        QAction* found = window->findChild<QAction*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(SuppressionMenuTest, ImportUnsubscribesMarksTheValidTokensContactAndCountsTheForgedOne) {
    start();
    addContacts(3);
    QToolButton* menuButton = button("tbnSuppressions");
    ASSERT_NE(menuButton, nullptr);
    EXPECT_FALSE(menuButton->accessibleName().isEmpty());
    ASSERT_NE(menuButton->menu(), nullptr);
    EXPECT_TRUE(menuButton->menu()->actions().contains(action("miImportUnsubscribes")));
    EXPECT_TRUE(menuButton->isEnabled());

    const ReturnTokens tokens = ReturnTokens::forDatabase(db());
    const qint64 id = db().scalar("SELECT ID FROM Customers WHERE Email = 'user1@example.com'").toLongLong();
    const QString valid = tokens.make({"Customers", id, 9000});
    // The token of another contact with one character changed: what a forger would try.
    QString forged = tokens.make({"Customers", id + 1, 9000});
    forged[5] = forged[5] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    nextFile = writeFile("unsubscribes.csv", (valid + "\n" + forged + "\n").toUtf8());

    action("miImportUnsubscribes")->trigger();
    ASSERT_TRUE(waitFor([this] { return !boxes.shown.isEmpty(); }));
    ASSERT_EQ(boxes.shown.size(), 1);
    const QString said = boxes.shown.front().text;
    EXPECT_TRUE(said.contains(QString("Отписок по меткам: 1, по адресам: 0, не принято строк: 1, отмечено контактов: 1")))
        << said.toStdString();
    EXPECT_EQ(count("BounceMark = 3"), 1);
    EXPECT_EQ(count("Email = 'user1@example.com' AND BounceMark = 3"), 1);
    EXPECT_TRUE(mailing->statusList()->toPlainText().contains(said));
}

TEST_F(SuppressionMenuTest, TheListGoesOutToAFileAndAnotherListMarksItsAddresses) {
    start();
    addContacts(3);
    applyBounceNotice(db(), {BounceNotice::Kind::Permanent, "user0@example.com", "5.1.1", "-no such user",
                             QDate(2026, 12, 1)});
    const QString out = files.filePath("suppressions.csv");
    nextFile = out;
    action("miExportSuppressions")->trigger();
    ASSERT_TRUE(waitFor([this] { return boxes.shown.size() == 1; }));
    EXPECT_TRUE(boxes.shown.back().text.contains(QString("Адресов в списке исключений: 1"))) << boxes.shown.back().text.toStdString();
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("address,mark,date,status,reason\r\n"
                                            "user0@example.com,bounced,2026-12-01,5.1.1,'-no such user\r\n"));

    nextFile = writeFile("list.csv", "user2@example.com;complained;2026-12-02;abuse;spam\r\nnonsense;bounced\r\n");
    action("miImportSuppressions")->trigger();
    ASSERT_TRUE(waitFor([this] { return boxes.shown.size() == 2; }));
    EXPECT_TRUE(boxes.shown.back().text.contains(QString("не принято строк: 1, отмечено контактов: 1")))
        << boxes.shown.back().text.toStdString();
    EXPECT_EQ(count("Email = 'user2@example.com' AND BounceMark = 4"), 1);
    EXPECT_EQ(count("coalesce(BounceMark, 0) = 0"), 1);

    // Cancelled file dialogs do nothing.
    nextFile.clear();
    action("miImportSuppressions")->trigger();
    action("miImportUnsubscribes")->trigger();
    EXPECT_EQ(boxes.shown.size(), 2);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
