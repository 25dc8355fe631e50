// The two lists of "know before you send" in the real window: the Settings
// step's sender-domain checks against a fake DNS zone, and the spam check's
// rules of the previewed contact's message (SpamAssassin really run), with
// the window's event loop going on while each check runs.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include "mailing_window_fixture.h"
#include "support/fake_dns_server.h"
#include "ui/mailing/sender_checks_dialogs.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeDnsServer;

class SenderChecksWindowTest : public MailingWindowTest {
protected:
    // Counts the turns of the event loop while `busy` holds: the window
    // stays responsive when they go on.
    int turnsWhile(const std::function<bool()>& busy) {
        int turns = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(0);
        EXPECT_TRUE(waitFor([&] { return !busy(); }, 120000));
        return turns;
    }

    QStringList column(QTreeWidget& list, int column) {
        QStringList out;
        for (int i = 0; i < list.topLevelItemCount(); ++i) out << list.topLevelItem(i)->text(column);
        return out;
    }
};

TEST_F(SenderChecksWindowTest, DomainCheckListsEveryCheckWithItsVerdictAndSummary) {
    FakeDnsServer dns;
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
    EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty());
    button->click();
    auto* dialog = settings->findChild<DomainCheckDialog*>(QStringLiteral("frmDomainCheck"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    const int turns = turnsWhile([&] { return dialog->run().active(); });
    EXPECT_GT(turns, 0);

    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("lvDomainChecks"));
    ASSERT_NE(list, nullptr);
    const QStringList titles = column(*list, 0);
    const QStringList verdicts = column(*list, 1);
    ASSERT_TRUE(titles.contains(QStringLiteral("SPF"))) << titles.join(", ").toStdString();
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("SPF"))], QStringLiteral("пройдено"));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("DKIM"))], QStringLiteral("не пройдено"));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("DMARC"))], QStringLiteral("пройдено"));
    EXPECT_TRUE(column(*list, 2)[titles.indexOf(QStringLiteral("DMARC"))].contains(QStringLiteral("p=quarantine")));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("MX"))], QStringLiteral("не пройдено"));
    EXPECT_EQ(verdicts[titles.indexOf(QStringLiteral("Заголовки"))], QStringLiteral("пройдено"));
    const QString summary = dialog->findChild<QLabel*>(QStringLiteral("lblDomainCheckSummary"))->text();
    EXPECT_TRUE(summary.contains(QStringLiteral("не выполнены"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("DKIM")));

    // Fixed in DNS, checked again in the same window.
    dns.zone({{"example.org", 16, "v=spf1 include:_spf.example.net ~all"},
              {"example.org", 15, "10 mx.example.org"}});
    dialog->findChild<QPushButton*>(QStringLiteral("btnDomainCheckAgain"))->click();
    EXPECT_TRUE(waitFor([&] { return !dialog->run().active(); }, 120000));
    EXPECT_EQ(column(*list, 1)[column(*list, 0).indexOf(QStringLiteral("MX"))], QStringLiteral("пройдено"));
    EXPECT_EQ(column(*list, 1)[column(*list, 0).indexOf(QStringLiteral("DMARC"))], QStringLiteral("не пройдено"));
}

TEST_F(SenderChecksWindowTest, SpamCheckListsTheRulesOfThePreviewedContactsMessage) {
    if (QStandardPaths::findExecutable(QStringLiteral("spamassassin")).isEmpty())
        GTEST_SKIP() << "spamassassin is not installed (scripts/install-deps.sh installs it)";
    start();
    addContacts(3);
    ctx().settings().user.email = QStringLiteral("shop@example.org");
    editor->setSubject(QStringLiteral("CHEAP OFFER FOR ((B)) TODAY"));
    editor->setEditorMode(EditorMode::Formatted);
    editor->setEditorHtml(QStringLiteral("<p><img src=\"http://example.org/offer.png\"></p>"));
    ctx().views().working().moveTo(1);

    SpamCheckAction action(ctx().settings(), *editor, ctx().views(), ctx().group(), window.get());
    SpamTools tools;
    tools.spamc = QStringLiteral("no-such-spamc-here");
    action.runner().setTools(tools);
    SpamReport shown;
    QObject::connect(&action, &SpamCheckAction::reportShown, [&](const SpamReport& r) { shown = r; });
    action.run();
    ASSERT_NE(action.dialog(), nullptr);
    EXPECT_TRUE(action.dialog()->isVisible());
    EXPECT_GT(turnsWhile([&] { return action.runner().active(); }), 0);

    auto* rules = action.dialog()->findChild<QTreeWidget*>(QStringLiteral("lvSpamRules"));
    ASSERT_NE(rules, nullptr);
    ASSERT_EQ(shown.status, SpamReport::Status::Scored);
    ASSERT_EQ(rules->topLevelItemCount(), static_cast<int>(shown.rules.size()));
    const QStringList names = column(*rules, 1);
    const int imageOnly = names.indexOf(QStringLiteral("HTML_IMAGE_ONLY_04"));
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
    tools.spamassassin = QStringLiteral("no-such-spamassassin-here");
    tools.spamc = QStringLiteral("no-such-spamc-here");
    action.runner().setTools(tools);
    action.run();
    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }));
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("spamassassin"))) << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(action.dialog()->isVisible());
}

}  // namespace
}  // namespace tarnwick::mailing_ui
