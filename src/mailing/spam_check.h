// The spam check of a message: SpamAssassin on this machine scores the
// message as it will leave, with its local rules only (no network test, so
// nothing of the message leaves the machine); spamc when a spamd answers.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {

struct SpamRule {
    QString name;         // SUBJ_ALL_CAPS
    double points = 0;
    QString description;  // SpamAssassin's own, in English
};

struct SpamReport {
    enum class Status { Scored, NotInstalled, Failed };
    Status status = Status::Failed;
    double score = 0;
    double threshold = 5;
    std::vector<SpamRule> rules;  // worst (most points) first
    QString tool;                 // "spamassassin" or "spamc"
    QString error;                // Failed: what went wrong
    bool isSpam() const { return score >= threshold; }
};

// The programs the check runs; a test names others.
struct SpamTools {
    QString spamassassin = QStringLiteral("spamassassin");  // notr
    QString spamc = QStringLiteral("spamc");                // notr
    int timeoutMs = 120000;
};

// The Debian package that brings SpamAssassin.
inline constexpr const char* kSpamAssassinPackage = "spamassassin";

// Reads SpamAssassin's report ("Content analysis details: (S points, T
// required)" and the table of rules); Failed when it holds none.
SpamReport parseSpamReport(const QString& text);

// Scores `message` (blocking: never on the UI thread). spamc when `spamc -K`
// gets an answer from a spamd, else `spamassassin -L -t`; NotInstalled when
// neither program is there.
// `cancelled` set: the program is killed and Failed comes back.
SpamReport checkMessageForSpam(const std::string& message, const SpamTools& tools = {},
                               const std::atomic<bool>* cancelled = nullptr);

// A short hint for the common rules (no text part, HTML or pictures only,
// URL shorteners, capitals); empty for others.
QString spamRuleHint(const QString& rule);

// The report as lines for a terminal: score against threshold, then each
// rule with its points, description and hint.
QString spamReportText(const SpamReport& report);

// Runs checkMessageForSpam on a thread of its own and says `finished` on
// the owner's thread.
class SpamCheckRun : public QObject {
    Q_OBJECT
public:
    explicit SpamCheckRun(QObject* parent = nullptr);
    ~SpamCheckRun() override;
    void setTools(const SpamTools& tools) { tools_ = tools; }
    // False when a check is still running.
    bool start(std::string message);
    bool active() const { return active_; }

signals:
    void finished(const tarnwick::SpamReport& report);

private:
    SpamTools tools_;
    std::thread thread_;
    bool active_ = false;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace tarnwick
