// A run's relay to its page: what it says reaches the page set last, and
// without a page nothing is told and every question is answered no.
#include <gtest/gtest.h>

#include <QStringList>

#include "mailing/mailing_run.h"
#include "mailing/verification_run.h"

namespace tarnwick {
namespace {

// Says yes to every question and notes what it was told.
class YesPage : public MailingRunUi, public VerificationRunUi {
public:
    // Holds one entry per telling call, in call order, so a list comparison checks order and count
    // as well as content. The question methods answer without adding an entry; they are checked by
    // their return values instead.
    QStringList told;
    void clearStatusList() override { told << QStringLiteral("clear"); }
    // One override serves both interfaces, so a line sent through either relay lands here. It is
    // stored without a prefix, which is why the expected lists hold a bare "line".
    void appendStatusLine(const QString& line) override { told << line; }
    void setActivityText(const QString& text) override { told << QStringLiteral("activity ") + text; }
    void setProgressMaximum(qint64 maximum) override { told << QStringLiteral("max %1").arg(maximum); }
    void advanceProgress() override { told << QStringLiteral("step"); }
    void fillProgress() override { told << QStringLiteral("fill"); }
    // The flag is formatted as a number: true gives "lock 1".
    void lockNavigation(bool locked) override { told << QStringLiteral("lock %1").arg(locked); }
    void refreshGrid() override { told << QStringLiteral("grid"); }
    void showRunning(bool running) override { told << QStringLiteral("running %1").arg(running); }
    void setBusy(bool busy) override { told << QStringLiteral("busy %1").arg(busy); }
    // The answer must differ from the Cancel that a relay without a page gives, or the test could
    // not tell the two cases apart.
    ResumeAnswer askResume(const ResumeQuestion&) override { return {ResumeAnswer::Action::StartAnew}; }
    bool confirm(const QString&) override { return true; }
    void showLockError() override { told << QStringLiteral("lock error"); }
    void showRunError(const QString& text) override { told << QStringLiteral("error ") + text; }
    ServerPasswordAnswer askServerPassword(const ServerSettings&) override {
        return {true, QStringLiteral("secret"), false};
    }
    bool askMailFinishedGroupAgain(const LastMailing&) override { return true; }
    // Only the server name is noted. The reply text and the flag are dropped, so the expected
    // "refusal relay" says nothing about how those two arrive.
    void showServerRefusal(const QString& server, const QString&, bool) override {
        told << QStringLiteral("refusal ") + server;
    }
    void saveStateNow() override { told << QStringLiteral("save"); }
    void lockStart(bool locked) override { told << QStringLiteral("start locked %1").arg(locked); }
    void showQuotaWait(const QDateTime&) override { told << QStringLiteral("quota wait"); }
    void showChecking(bool checking) override { told << QStringLiteral("checking %1").arg(checking); }
    bool askRemoveInvalid(int) override { return true; }
};

// Everything the mailing's relay passes on, in one go.
void tellMailing(MailingRunUi& ui) {
    // The order of these calls must match kMailingTold entry by entry. A method added here needs
    // its entry at the same place there, and a note in YesPage.
    ui.clearStatusList();
    ui.appendStatusLine(QStringLiteral("line"));
    ui.setActivityText(QStringLiteral("a"));
    ui.setProgressMaximum(3);
    ui.advanceProgress();
    ui.fillProgress();
    ui.lockNavigation(true);
    ui.refreshGrid();
    ui.showRunning(true);
    ui.setBusy(true);
    ui.showLockError();
    ui.showRunError(QStringLiteral("e"));
    ui.showServerRefusal(QStringLiteral("relay"), QStringLiteral("554"), false);
    ui.saveStateNow();
    ui.lockStart(true);
    ui.showQuotaWait(QDateTime());
}

// What YesPage notes after one tellMailing: sixteen calls, sixteen entries, with the arguments
// worked in, so a maximum of 3 reads "max 3".
const QStringList kMailingTold = {
    QStringLiteral("clear"),         QStringLiteral("line"),        QStringLiteral("activity a"),
    QStringLiteral("max 3"),         QStringLiteral("step"),        QStringLiteral("fill"),
    QStringLiteral("lock 1"),        QStringLiteral("grid"),        QStringLiteral("running 1"),
    QStringLiteral("busy 1"),        QStringLiteral("lock error"),  QStringLiteral("error e"),
    QStringLiteral("refusal relay"), QStringLiteral("save"),        QStringLiteral("start locked 1"),
    QStringLiteral("quota wait"),
};

// What the relay answers to each question of the mailing.
struct Answers {
    ResumeAnswer::Action resume;
    bool confirmed;
    bool passwordGiven;
    bool mailAgain;
    // The defaulted comparison covers the four fields, so one EXPECT_EQ checks all the answers
    // together.
    bool operator==(const Answers&) const = default;
};
Answers answersOf(MailingRunUi& ui) {
    // Empty arguments are enough, because YesPage ignores what it is asked. The braces evaluate
    // the questions from left to right, in the order of the fields.
    return {ui.askResume({}).action, ui.confirm(QStringLiteral("?")), ui.askServerPassword({}).given,
            ui.askMailFinishedGroupAgain({})};
}

TEST(RunUiRelayTest, MailingTellsAndAsksThePageSetLastAndNothingWithoutOne) {
    // The page is declared before the relay and so is destroyed after it; the pointer handed to
    // setTarget stays valid as long as the relay lives.
    YesPage page;
    MailingRunUiRelay relay;
    relay.setTarget(&page);
    tellMailing(relay);
    EXPECT_EQ(page.told, kMailingTold);
    EXPECT_EQ(answersOf(relay), (Answers{ResumeAnswer::Action::StartAnew, true, true, true}));

    // Without clearing, the sixteen entries of the first round would hide whether the second one
    // was silent.
    page.told.clear();
    relay.setTarget(nullptr);  // the page has gone
    tellMailing(relay);
    EXPECT_TRUE(page.told.isEmpty());
    // A resume's default would go on: without a page it is cancelled.
    EXPECT_EQ(answersOf(relay), (Answers{ResumeAnswer::Action::Cancel, false, false, false}));
}

TEST(RunUiRelayTest, VerificationRemovesNothingWithoutPage) {
    YesPage page;
    VerificationRunUiRelay relay;
    relay.setTarget(&page);
    relay.showChecking(true);
    relay.appendStatusLine(QStringLiteral("line"));
    EXPECT_EQ(page.told, (QStringList{QStringLiteral("checking 1"), QStringLiteral("line")}));
    EXPECT_TRUE(relay.askRemoveInvalid(2));
    relay.setTarget(nullptr);
    relay.showChecking(false);
    // The list was not cleared, so the two earlier entries remain; a call still passed on would
    // make it three.
    EXPECT_EQ(page.told.size(), 2);
    // The page would still say yes, so this no can only come from the relay itself.
    EXPECT_FALSE(relay.askRemoveInvalid(2));
}

}  // namespace
}  // namespace tarnwick
