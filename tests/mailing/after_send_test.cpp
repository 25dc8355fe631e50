// The decision after an attempt, case by case, without a window or a database.
#include <gtest/gtest.h>

#include "base/translation.h"
#include "mailing/after_send.h"
#include "mailing/mailing_steps.h"
#include "transport/result_codes.h"

namespace tarnwick {
namespace {

using Write = AfterSend::Write;

AttemptReport attempt(bool sent, bool finished, int result, bool dataEnded, bool relay, int replyCode = 0,
                      std::string reply = {}) {
    AttemptReport a;
    a.contactId = 7;
    a.display = QStringLiteral("Ann <ann@b.test>");
    a.at = QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12));
    a.sent = sent;
    a.finished = finished;
    a.result = result;
    a.dataEnded = dataEnded;
    a.relay = relay;
    a.replyCode = replyCode;
    a.replyText = std::move(reply);
    return a;
}

AttemptReport serverFault() {
    AttemptReport a = attempt(false, false, rcConnectError, false, true);
    a.serverFault = true;
    return a;
}

const QString kShown = QStringLiteral("Ann <ann@b.test>");
QString notSent() { return kShown + QStringLiteral(": ") + translate("сообщение не отправлено"); }

TEST(AfterSendTest, EveryCaseWritesAndShowsWhatItShould) {
    const std::string noUser = "550 5.1.1 No such user";
    const std::string busy = "451 4.7.1 Try later";
    const QString stopped = translate("рассылка остановлена пользователем");
    const QString sentLine = kShown + QStringLiteral(": ") + translate("сообщение отправлено успешно") + QLatin1Char('.');
    const QString refusing = notSent() + QStringLiteral(". ") + translate("Сервер отказывается принимать сообщения");
    const QString retry = translate("Ошибка") + QStringLiteral(": ") + resultCodeText(rcMessageError) +
                          QStringLiteral("; ") + translate("пробуем еще раз");
    const QString failed = notSent() + QStringLiteral(". ") + translate("Ошибка") + QStringLiteral(": ");
    struct Row {
        const char* name;
        AttemptReport attempt;
        RunView run;
        bool asksWatch, clearInDoubt, done, count, delivered;
        Write write;
        bool clearPending, inDoubt, addressRefused;
        QString error, line;
    };
    const std::vector<Row> rows = {
        {"delivered through a relay", attempt(true, true, rcOk, true, true, 250), {}, false, false, true, true, true,
         Write::Now, true, false, false, QString(), sentLine},
        {"delivered directly", attempt(true, true, rcOk, true, false, 250), {}, false, false, true, true, false,
         Write::Now, true, false, false, QString(), sentLine},
        {"relay's own fault: the row stays", serverFault(), {}, false, false, false, false, false, Write::None, true,
         false, false, QString(),
         notSent() + QStringLiteral(". ") + translate("Ошибка сервера") + QStringLiteral(": ") +
             resultCodeText(rcConnectError)},
        {"no reply after the final dot: in doubt, still pending",
         attempt(false, true, rcDataError, true, true, 0), {}, false, false, true, true, false, Write::Now, false, true,
         false, resultCodeText(rcDataError), failed + resultCodeText(rcDataError)},
        {"a stop cut it short: pending, not counted", attempt(false, true, rcAborted, false, true),
         {true, false}, true, false, true, false, false, Write::Now, false, false, false, stopped, failed + stopped},
        {"a stop before the last try: final, with the server's outcome",
         attempt(false, false, rcMessageError, true, false, 554, "554 Rejected"), {true, false}, false, false, true,
         true, false, Write::Now, false, false, false, resultCodeText(rcMessageError),
         failed + resultCodeText(rcMessageError)},
        {"refused at the dot, a try left: retried, not in doubt",
         attempt(false, false, rcMessageError, true, false, 554, "554 Rejected"), {}, false, true, false, false, false,
         Write::None, true, false, false, QString(), retry},
        {"a server that refuses us: the row stays, in doubt cleared",
         attempt(false, true, rcMessageError, true, true, 554, "554 Rejected"), {false, true}, true, true, true, false,
         false, Write::None, true, false, false, QString(), refusing},
        {"a server that refuses us, a try left: not done",
         attempt(false, false, rcMessageError, false, true, 554, "554 Rejected"), {false, true}, true, false, false,
         false, false, Write::None, true, false, false, QString(), refusing},
        {"a relay's final refusal is held until the server shows it takes mail",
         attempt(false, true, rcMessageError, false, true, 451, busy), {}, true, false, true, true, false, Write::Hold,
         true, false, false, resultCodeText(rcMessageError), failed + resultCodeText(rcMessageError)},
        {"the address refused at RCPT: final, bounced in every group",
         attempt(false, true, rcNoSuchUser, false, false, 550, noUser), {}, false, false, true, true, false,
         Write::Now, true, false, true, resultCodeText(rcNoSuchUser), failed + resultCodeText(rcNoSuchUser)},
        {"the address refused, a try left: no bounce yet",
         attempt(false, false, rcNoSuchUser, false, false, 550, noUser), {true, false}, false, false, true, true,
         false, Write::Now, false, false, false, resultCodeText(rcNoSuchUser), failed + resultCodeText(rcNoSuchUser)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(needsServerVerdict(row.attempt), row.asksWatch);
        const AfterSend d = decideAfterSend(row.attempt, row.run);
        EXPECT_EQ(d.clearInDoubt, row.clearInDoubt);
        EXPECT_EQ(d.done, row.done);
        EXPECT_EQ(d.count, row.count);
        EXPECT_EQ(d.delivered, row.delivered);
        EXPECT_EQ(d.write, row.write);
        ASSERT_EQ(d.lines.size(), 1);
        EXPECT_EQ(d.lines.front(), row.line);
        if (d.write == Write::None) continue;
        EXPECT_EQ(d.outcome.row.id, 7);
        EXPECT_EQ(d.outcome.row.at, row.attempt.at);
        EXPECT_EQ(d.outcome.row.sent, row.attempt.sent);
        EXPECT_EQ(d.outcome.row.clearPending, row.clearPending);
        EXPECT_EQ(d.outcome.row.inDoubt, row.inDoubt);
        EXPECT_EQ(d.outcome.row.error, row.error);
        EXPECT_EQ(d.outcome.addressRefused, row.addressRefused);
        if (row.addressRefused) {
            EXPECT_EQ(d.outcome.email, QStringLiteral("ann@b.test"));
            EXPECT_EQ(d.outcome.status, QStringLiteral("5.1.1"));
            EXPECT_EQ(d.outcome.reply, QStringLiteral("550 5.1.1 No such user"));
        }
    }
}

TEST(AfterSendTest, AMessageThatCouldNotBeFilledSaysWhy) {
    AttemptReport a = attempt(false, true, rcNotPrepared, false, true);
    a.preparationError = QStringLiteral("  too large  ");
    // The watch is asked, and a failure of our own never counts against the server.
    EXPECT_TRUE(needsServerVerdict(a));
    const AfterSend d = decideAfterSend(a, {});
    EXPECT_EQ(d.write, Write::Now);
    EXPECT_EQ(d.outcome.row.error, QStringLiteral("too large"));
    EXPECT_TRUE(d.outcome.row.clearPending);
}

TEST(AfterSendTest, EveryAttemptIsNamedFirst) {
    EXPECT_EQ(attemptLine(kShown), translate("Отсылается сообщение на адрес") + QStringLiteral(" ") + kShown);
}

}  // namespace
}  // namespace tarnwick
