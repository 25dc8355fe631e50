// The two lists of "know before you send" in the real window: the Settings
// step's sender-domain checks against a fake DNS zone, and the spam check's
// rules of the previewed contact's message (SpamAssassin really run), with
// the window's event loop going on while each check runs.
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include "mailing_window_fixture.h"
#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"
#include "ui/mailing/run_views.h"
#include "ui/mailing/sender_checks_dialogs.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeDnsServer;
using testsupport::FakeSmtpSink;
using testing_ui::WhenShown;

// Shares two helpers among the tests: one shows that events are still handled during a check, the
// other reads a result list column by column.
class SenderChecksWindowTest : public MailingWindowTest {
protected:
    // Counts the turns of the event loop while `busy` holds: the window
    // stays responsive when they go on.
    int turnsWhile(const std::function<bool()>& busy) {
        // A zero-interval timer fires whenever the event loop gets round to it, so the count stays
        // at 0 if the check blocks the thread. The wait gives up after 120 seconds, which fails
        // the test but still returns the count.
        int turns = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(0);
        EXPECT_TRUE(waitFor([&] { return !busy(); }, 120000));
        return turns;
    }

    // The texts come in row order, so an index found in one column addresses the same row in
    // another; the tests look up a title in column 0 and read its verdict from column 1.
    QStringList column(QTreeWidget& list, int column) {
        QStringList out;
        for (int i = 0; i < list.topLevelItemCount(); ++i) out << list.topLevelItem(i)->text(column);
        return out;
    }
};

TEST_F(SenderChecksWindowTest, DomainCheckListsEveryCheckWithItsVerdictAndSummary) {
    FakeDnsServer dns;
    // The number in each record is the DNS record type: 16 is TXT, 15 is MX. The SPF record
    // includes a second name, which has to be in the zone too for the include to resolve.
    dns.zone({{"example.org", 16, "v=spf1 include:_spf.example.net ~all"},
              {"_spf.example.net", 16, "v=spf1 ip4:198.51.100.0/24 -all"},
              {"_dmarc.example.org", 16, "v=DMARC1; p=quarantine"}});  // and no MX
    start();
    ctx().pool().dnsServers = {dns.address()};
    SettingsState& s = ctx().settings();
    s.user.email = QStringLiteral("news@example.org");
    s.headers.unsubscribeUrl = QStringLiteral("https://example.org/u?e=((A))");
    window->showPage(settings);

    auto* button = settings->findChild<QPushButton*>(QStringLiteral("btnCheckSenderDomain"));
    ASSERT_NE(button, nullptr);
    // Fails only when both are empty: either a caption or an accessible name is enough.
    EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty());
    button->click();
    // Looked up right after the click with no wait, so the page has to create and show the dialog
    // within the click itself.
    auto* dialog = settings->findChild<DomainCheckDialog*>(QStringLiteral("frmDomainCheck"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    const int turns = turnsWhile([&] { return dialog->run().active(); });
    EXPECT_GT(turns, 0);

    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("lvDomainChecks"));
    ASSERT_NE(list, nullptr);
    const QStringList titles = column(*list, 0);
    const QStringList verdicts = column(*list, 1);
    // An absent title would give indexOf() -1, so the test stops here before that index reaches
    // the verdict list.
    ASSERT_TRUE(titles.contains(QStringLiteral("SPF"))) << titles.join(", ").toStdString();
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("SPF"))], QStringLiteral("пройдено"));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("DKIM"))], QStringLiteral("не пройдено"));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("DMARC"))], QStringLiteral("пройдено"));
    EXPECT_TRUE(column(*list, 2)[titles.indexOf(QStringLiteral("DMARC"))].contains(QStringLiteral("p=quarantine")));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("MX"))], QStringLiteral("не пройдено"));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("Заголовки"))], QStringLiteral("пройдено"));
    const QString summary = dialog->findChild<QLabel*>(QStringLiteral("lblDomainCheckSummary"))->text();
    EXPECT_TRUE(summary.contains(QStringLiteral("не выполнены"))) << summary.toStdString();
    // The summary has to name the failed check, not just say that something failed.
    EXPECT_TRUE(summary.contains(QStringLiteral("DKIM")));

    // Fixed in DNS, checked again in the same window.
    dns.zone({{"example.org", 16, "v=spf1 include:_spf.example.net ~all"},
              {"example.org", 15, "10 mx.example.org"}});
    dialog->findChild<QPushButton*>(QStringLiteral("btnDomainCheckAgain"))->click();
    // The list pointer from the first check is read again below, so the dialog has to refill the
    // same widget and not build a new one.
    EXPECT_TRUE(waitFor([&] { return !dialog->run().active(); }, 120000));
    EXPECT_EQ(column(*list, 1)[column(*list, 0).indexOf(QStringLiteral("MX"))], QStringLiteral("пройдено"));
    // The second zone has an MX record but no _dmarc one, so the two verdicts swap. That shows the
    // second check asks DNS afresh and carries nothing over from the first list.
    EXPECT_EQ(column(*list, 1)[column(*list, 0).indexOf(QStringLiteral("DMARC"))], QStringLiteral("не пройдено"));
}

// A stored failing check is named in the start's first box; "Проверить
// снова" checks against the DNS as it is now and shows the fresh result in
// the same box; the run then keeps that result beside its history row.
TEST_F(SenderChecksWindowTest, StartBoxNamesTheLastChecksFailuresAndChecksAgain) {
    FakeDnsServer dns;
    // SPF, MX and DMARC are all published here, unlike in the stored report below, where MX
    // failed. Of the checks the test looks at, only DKIM is left to be named after the fresh one.
    dns.zone({{"example.com", 16, "v=spf1 ip4:127.0.0.0/8 -all"},
              {"example.com", 15, "10 mx.example.com"},
              {"_dmarc.example.com", 16, "v=DMARC1; p=none"}});
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().pool().dnsServers = {dns.address()};
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    addContacts(3);
    DomainCheckReport stored;
    stored.checkedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    // One line passed, one failed and two are warnings. The box should show two of the four: the
    // failed "mx" and the warning "spf:sink"; the "bounce" warning stays out.
    stored.lines = {{QStringLiteral("spf"), QStringLiteral("SPF"), CheckVerdict::Passed, QStringLiteral("ok")},
                    {QStringLiteral("mx"), QStringLiteral("MX"), CheckVerdict::Failed, QStringLiteral("stored: no MX")},
                    {QStringLiteral("spf:sink"), QStringLiteral("SPF: sink"), CheckVerdict::Warning,
                     QStringLiteral("stored: softfail")},
                    {QStringLiteral("bounce"), QStringLiteral("Bounce"), CheckVerdict::Warning,
                     QStringLiteral("stored: elsewhere")}};
    saveLastDomainCheck(db(), stored);

    QStringList before;
    QStringList after;
    bool checking = false;
    // The callback works the box while the start is waiting for an answer. It writes to the locals
    // declared above it, which therefore have to outlive this object.
    WhenShown box("frmStartCheck", [&](QWidget* dialog) {
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("lvStartDomainChecks"));
        // Inside the lambda a failed ASSERT returns from the lambda only, not from the test.
        ASSERT_NE(list, nullptr);
        before = column(*list, 2);
        dialog->findChild<QPushButton*>(QStringLiteral("btnStartCheckAgain"))->click();
        // Read directly after the click and before the wait below, while the check is still going
        // on.
        checking = dialog->findChild<QProgressBar*>(QStringLiteral("pbStartDomainCheck"))->isVisible();
        // The button is enabled again when the check has ended, which makes it the sign that the
        // list holds the fresh result.
        EXPECT_TRUE(waitFor([&] { return dialog->findChild<QPushButton*>(QStringLiteral("btnStartCheckAgain"))->isEnabled(); },
                            120000));
        after = column(*list, 0);
        dialog->findChild<QPushButton*>(QStringLiteral("btnStartMailing"))->click();
    });
    button("tbnSendMessages")->click();
    // Without this wait "before" and "after" could still be empty, and the comparisons below would
    // say nothing about the box.
    ASSERT_TRUE(waitFor([&] { return box.ran; }));
    // Failures and the SPF warning, not the warning that costs no delivery.
    EXPECT_EQ(before, (QStringList{QStringLiteral("stored: no MX"), QStringLiteral("stored: softfail")}));
    EXPECT_TRUE(checking);
    // Fresh: the exchanger is there now; the message is still not signed.
    EXPECT_FALSE(after.contains(QStringLiteral("MX"))) << after.join(", ").toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("DKIM"))) << after.join(", ").toStdString();
    const std::optional<DomainCheckReport> kept = loadLastDomainCheck(db());
    ASSERT_TRUE(kept);
    // The stored report carries a fixed earlier time, so a later one proves that the fresh result
    // has replaced it in the database.
    EXPECT_GT(kept->checkedAt, stored.checkedAt);

    // The box did not hold the start: the run goes out and keeps the check.
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    EXPECT_EQ(count(QStringLiteral("Sent = 1")), 3);
    QTreeWidget* history = mailing->runViews()->historyList();
    ASSERT_EQ(history->topLevelItemCount(), 1);
    // The domain column is found as the last one, and its header is compared first so that a
    // column added behind it shows up as a clear failure.
    const int last = history->columnCount() - 1;
    EXPECT_EQ(history->headerItem()->text(last), QStringLiteral("Домен отправителя"));
    EXPECT_TRUE(history->topLevelItem(0)->text(last).contains(QStringLiteral("DKIM")))
        << history->topLevelItem(0)->text(last).toStdString();
    EXPECT_FALSE(history->topLevelItem(0)->text(last).contains(QStringLiteral("MX")));
    const QString dkimText = [&] {
        for (const CheckLine& line : kept->lines)
            if (line.key == QStringLiteral("dkim")) return line.text;
        return QString();
    }();
    // Needed for the tooltip check to mean something: contains() is true for an empty string, so a
    // report without a "dkim" line would otherwise pass.
    EXPECT_FALSE(dkimText.isEmpty());
    EXPECT_TRUE(history->topLevelItem(0)->toolTip(last).contains(dkimText));
}

// Nothing to name: no box of its own, whether the last check passed or none
// was made; the history says which.
TEST_F(SenderChecksWindowTest, WithoutNoticesTheStartShowsNoBoxAndTheHistorySaysSo) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    addContacts(2);
    QTreeWidget* history = mailing->runViews()->historyList();
    const int last = history->columnCount() - 1;
    // No box is expected. Should one come up all the same, it is rejected so that the test does
    // not hang, and startBox.ran gives it away at the end.
    WhenShown startBox("frmStartCheck", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });

    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // A message with no empty fields: no box at all, not even for a check never made.
    EXPECT_FALSE(boxes.texts().join(QLatin1Char('|')).contains(QStringLiteral("Домен отправителя")));
    ASSERT_EQ(history->topLevelItemCount(), 1);
    EXPECT_EQ(history->topLevelItem(0)->text(last), QStringLiteral("не проверялся"));

    DomainCheckReport passed;
    passed.checkedAt = QDateTime::currentDateTime();
    // The only line is a warning. It is expected to bring up no start box and to read as passed in
    // the history, so a DKIM warning is not treated like a failure.
    passed.lines = {{QStringLiteral("dkim"), QStringLiteral("DKIM"), CheckVerdict::Warning, QStringLiteral("1024")}};
    saveLastDomainCheck(db(), passed);
    clock.advanceSecs(60);
    boxes.setAnswer(kIdYes);  // mailing the finished group again
    button("tbnSendMessages")->click();
    // The first run has ended as well, so runDone() alone does not tell the two apart; the second
    // history row does.
    ASSERT_TRUE(waitFor([&] { return runDone() && history->topLevelItemCount() == 2; }));
    EXPECT_FALSE(startBox.ran);
    // Row 0 now holds the result of the second run, so the newest run stands first in the history.
    EXPECT_EQ(history->topLevelItem(0)->text(last), QStringLiteral("пройдено"));
}

TEST_F(SenderChecksWindowTest, SpamCheckListsTheRulesOfThePreviewedContactsMessage) {
    // The rule names come from the real program, so there is nothing to compare where it is not
    // installed.
    if (QStandardPaths::findExecutable(QStringLiteral("spamassassin")).isEmpty())
        GTEST_SKIP() << "spamassassin is not installed (scripts/install-deps.sh installs it)";
    start();
    addContacts(3);
    ctx().settings().user.email = QStringLiteral("shop@example.org");
    editor->setSubject(QStringLiteral("CHEAP OFFER FOR ((B)) TODAY"));
    editor->setEditorMode(EditorMode::Formatted);
    // The body is one picture without a word of text, which is what the HTML_IMAGE_ONLY_04 rule
    // looked for below reacts to.
    editor->setEditorHtml(QStringLiteral("<p><img src=\"http://example.org/offer.png\"></p>"));
    ctx().views().working().moveTo(1);

    SpamCheckAction action(ctx().settings(), *editor, ctx().views(), ctx().group(), window.get());
    SpamTools tools;
    // A program name that does not exist rules out spamc, so the score has to come from
    // spamassassin itself.
    tools.spamc = QStringLiteral("no-such-spamc-here");
    action.runner().setTools(tools);
    SpamReport shown;
    // Connected before run(), so the report cannot be missed. The copy in "shown" is then compared
    // with what the dialog lists.
    QObject::connect(&action, &SpamCheckAction::reportShown, [&](const SpamReport& r) { shown = r; });
    action.run();
    ASSERT_NE(action.dialog(), nullptr);
    EXPECT_TRUE(action.dialog()->isVisible());
    EXPECT_GT(turnsWhile([&] { return action.runner().active(); }), 0);

    auto* rules = action.dialog()->findChild<QTreeWidget*>(QStringLiteral("lvSpamRules"));
    ASSERT_NE(rules, nullptr);
    ASSERT_EQ(shown.status, SpamReport::Status::Scored);
    // One row for each rule of the report: the dialog neither drops nor merges any.
    ASSERT_EQ(rules->topLevelItemCount(), static_cast<int>(shown.rules.size()));
    const QStringList names = column(*rules, 1);
    const int imageOnly = names.indexOf(QStringLiteral("HTML_IMAGE_ONLY_04"));
    // Stops the test when the rule is absent, because the index is used as a subscript for the
    // hint further down.
    ASSERT_GE(imageOnly, 0) << names.join(", ").toStdString();
    // Worst first, and the pictures-only rule carries its hint.
    for (int i = 1; i < rules->topLevelItemCount(); ++i)
        EXPECT_GE(rules->topLevelItem(i - 1)->text(0).toDouble(), rules->topLevelItem(i)->text(0).toDouble());
    EXPECT_FALSE(column(*rules, 3)[imageOnly].isEmpty());
    const QString score = action.dialog()->findChild<QLabel*>(QStringLiteral("lblSpamScore"))->text();
    EXPECT_TRUE(score.contains(QStringLiteral("при пороге"))) << score.toStdString();
}

TEST_F(SenderChecksWindowTest, WithoutSpamAssassinABoxNamesThePackage) {
    start();
    addContacts(1);
    ctx().settings().user.email = QStringLiteral("shop@example.org");
    editor->setSubject(QStringLiteral("Hello"));
    SpamCheckAction action(ctx().settings(), *editor, ctx().views(), ctx().group(), window.get());
    SpamTools tools;
    // With both names pointing at nothing, neither program can be started, whatever is installed
    // on the machine.
    tools.spamassassin = QStringLiteral("no-such-spamassassin-here");
    tools.spamc = QStringLiteral("no-such-spamc-here");
    action.runner().setTools(tools);
    action.run();
    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }));
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("spamassassin"))) << boxes.shown[0].text.toStdString();
    // The box takes the place of the list: the dialog object is still there to be asked, but it
    // must no longer be on screen.
    EXPECT_FALSE(action.dialog()->isVisible());
}

}  // namespace
}  // namespace tarnwick::mailing_ui
