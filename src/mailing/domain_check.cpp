/*
 * Checks how well the sender's domain is set up for a mailing: SPF, DKIM, DMARC, MX, the bounce
 * mailbox, relay TLS and the headers of a sample message. The checks run as steps that append
 * lines to one report; DMARC alignment and the summary are worked out from lines already there, so
 * the order of steps matters. checkSenderDomain() does the work on the calling thread,
 * DomainCheckRun on a thread of its own. Reports are stored as JSON, in one row for the last check
 * and in further rows for runs that keep a copy.
 */
#include "mailing/domain_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "contacts/sqlite_db.h"
#include "mailing/dkim_key.h"
#include "mailing/mailing_steps.h"
#include "mailing/outgoing_message.h"
#include "mailing/queued_call.h"
#include "mailing/run_fill.h"
#include "transport/dns.h"
#include "transport/mime_writer.h"
#include "transport/smtp_session.h"

namespace tarnwick {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The domain the envelope sender (also a VERP one: only its local part
// changes) belongs to: SPF is asked about it.
std::string envelopeDomain(const SettingsState& settings) { return addressDomain(settings.user.email.toStdString()); }

// The lower-case words are the result names of the SPF standard, shown untranslated inside a
// translated sentence.
QString spfResultName(SpfResult result) {
    switch (result) {
        case SpfResult::Pass: return QStringLiteral("pass");  // notr
        case SpfResult::Fail: return QStringLiteral("fail");  // notr
        case SpfResult::SoftFail: return QStringLiteral("softfail");  // notr
        case SpfResult::Neutral: return QStringLiteral("neutral");  // notr
        case SpfResult::None: return QStringLiteral("none");  // notr
        case SpfResult::TempError: return QStringLiteral("temperror");  // notr
        case SpfResult::PermError: return QStringLiteral("permerror");  // notr
    }
    return {};
}

// Worse results first: the line of a host shows its worst address.
int spfRank(SpfResult result) {
    // TempError ranks just above Pass, so a definite objection outweighs it: addresses giving
    // TempError and SoftFail show SoftFail, while TempError and Pass show TempError and the line
    // becomes not checked.
    switch (result) {
        case SpfResult::Pass: return 0;
        case SpfResult::Neutral: return 2;
        case SpfResult::SoftFail: return 3;
        case SpfResult::TempError: return 1;
        case SpfResult::None: return 4;
        case SpfResult::PermError: return 5;
        case SpfResult::Fail: return 6;
    }
    return 6;
}

// Holds references to the settings, the options and the progress function, not copies, so an
// object must not outlive the call that made it; checkSenderDomain() uses a temporary. One object
// serves one run(), because done_ and report_ are not reset.
class Checks {
public:
    Checks(const SettingsState& settings, const DomainCheckOptions& options,
           const std::function<void(int, int, const QString&)>& progress, const std::atomic<bool>* cancelled)
        : settings_(settings), options_(options), progress_(progress), cancelled_(cancelled) {
        // dns_ is a copy, so filling in servers below leaves the caller's options unchanged.
        // Servers named in the options are used as given.
        dns_ = options.dns;
        if (dns_.servers.empty()) {
            NetworkParams params;
            getDNSServers(params);
            dns_.servers = params.dnsServers;
        }
        // from_ and envelope_ are both taken from the sender's address but play different parts:
        // DMARC alignment compares one with the other.
        from_ = addressDomain(settings.user.email.toStdString());
        envelope_ = envelopeDomain(settings);
        // Taken from the settings unchecked; alignment() gives it weight only when the dkim line
        // shows a valid key.
        dkimDomain_ = settings.user.dkimDomain.trimmed().toLower().toStdString();
        // Seven stands for the six checks announced whatever the settings, plus the closing step()
        // with an empty name. With two relays, TLS checks on and direct delivery, the total is 7 +
        // 2 * 2 + 1 = 12. A new step in run() has to be counted here too.
        total_ = 7 + static_cast<int>(settings.servers.size()) * (options.checkRelayTls ? 2 : 1) +
                 (settings.directDelivery ? 1 : 0);
    }

    DomainCheckReport run() {
        report_.checkedAt = QDateTime::currentDateTime();
        // Without a sender domain there is nothing to ask DNS about, so the report ends with this
        // one failed line. summarize() still runs and leaves bulkRulesMet false, since there are
        // no SPF or DKIM lines.
        if (from_.empty()) {
            add(QStringLiteral("sender"), translate("Отправитель"), CheckVerdict::Failed,  // notr
                translate("Адрес отправителя не задан: укажите его на шаге Настройки"));
            summarize();
            return report_;
        }
        // The SPF and DKIM lines must be in the report before dmarc() runs, because it calls
        // alignment(), which reads them. After a cancel each later step() returns false as well
        // while the flag stays set, so the remaining checks fall through.
        if (step(translate("Запись SPF"))) spfRecord();
        for (const ServerSettings& server : settings_.servers)
            if (step(translate("SPF сервера %1").arg(server.displayName))) spfOfRelay(server);
        if (settings_.directDelivery && step(translate("SPF прямой отправки"))) spfOfDirect();
        if (step(translate("DKIM"))) dkim();
        if (step(translate("DMARC"))) dmarc();
        if (step(translate("Почтовые серверы домена"))) mx();
        if (step(translate("Адрес для возвратов"))) bounce();
        if (options_.checkRelayTls)
            for (const ServerSettings& server : settings_.servers)
                if (step(translate("Шифрование сервера %1").arg(server.displayName))) tls(server);
        if (step(translate("Заголовки письма"))) headers();
        // No check hangs on this call. It sends a last progress with an empty name and catches a
        // cancel that came during headers(), before summarize() looks at report_.cancelled.
        step(QString());
        summarize();
        return report_;
    }

private:
    // The gate before each check. The flag is looked at only here, so a cancel waits until the DNS
    // query or TLS attempt in hand returns. A null flag means the run cannot be cancelled.
    bool step(const QString& name) {
        if (cancelled_ != nullptr && cancelled_->load()) {
            report_.cancelled = true;
            return false;
        }
        if (progress_) progress_(done_, total_, name);
        ++done_;
        return true;
    }

    // Appending may move the stored lines, so a pointer from line() must not be used after a call
    // to add().
    void add(const QString& key, const QString& title, CheckVerdict verdict, const QString& text) {
        report_.lines.push_back({key, title, verdict, text});
    }

    QString notChecked() const { return translate("Не проверено: DNS-сервер не ответил; повторите проверку позже"); }

    void spfRecord() {
        const DnsRecords record = findSpfRecord(envelope_, dns_);
        const QString key = QStringLiteral("spf");  // notr
        const QString title = QStringLiteral("SPF");  // notr
        // No answer and no record are kept apart: the first gives NotChecked, because the domain
        // may well be in order, the second gives Failed.
        if (record.status == DnsLookup::NoAnswer) return add(key, title, CheckVerdict::NotChecked, notChecked());
        if (record.status != DnsLookup::Found)
            return add(key, title, CheckVerdict::Failed,
                       translate("У домена %1 нет записи SPF: опубликуйте TXT-запись «v=spf1 ...», "
                                 "называющую серверы, через которые идет рассылка")
                           .arg(q(envelope_)));
        add(key, title, CheckVerdict::Passed, translate("Запись SPF домена %1: %2").arg(q(envelope_), q(record.values[0])));
    }

    // One host's SPF line from its addresses' results.
    void spfLine(const QString& key, const QString& name, const std::vector<std::string>& addresses) {
        // Starts from Pass with the first address, so addresses must not be empty: front() on an
        // empty vector is undefined. Both callers see to that. The comparison is strict, so among
        // equally bad addresses the first one is shown.
        SpfOutcome worst{SpfResult::Pass, {}};
        std::string worstAddress = addresses.front();
        for (const std::string& address : addresses) {
            const SpfOutcome outcome = evaluateSpf(address, settings_.user.email.toStdString(), dns_);
            if (spfRank(outcome.result) > spfRank(worst.result)) {
                worst = outcome;
                worstAddress = address;
            }
        }
        const QString title = QStringLiteral("SPF: ") + name;  // notr
        const QString found = translate("SPF для %1 (%2): %3").arg(name, q(worstAddress), spfResultName(worst.result));
        // SoftFail and Neutral only warn, while None, PermError and Fail count as failed. The
        // verdict matters beyond the display: alignment() takes SPF as passing only when all host
        // lines are Passed.
        switch (worst.result) {
            case SpfResult::Pass: return add(key, title, CheckVerdict::Passed, found);
            case SpfResult::TempError: return add(key, title, CheckVerdict::NotChecked, notChecked());
            case SpfResult::SoftFail:
            case SpfResult::Neutral:
                return add(key, title, CheckVerdict::Warning,
                           found + QStringLiteral(". ") +
                               translate("Добавьте адрес %1 в запись SPF домена %2").arg(q(worstAddress), q(envelope_)));
            case SpfResult::None:
                return add(key, title, CheckVerdict::Failed,
                           found + QStringLiteral(". ") +
                               translate("Опубликуйте запись SPF домена %1 с адресом %2").arg(q(envelope_), q(worstAddress)));
            case SpfResult::PermError:
                return add(key, title, CheckVerdict::Failed,
                           found + QStringLiteral(". ") +
                               translate("Запись SPF домена %1 ошибочна: исправьте ее").arg(q(envelope_)));
            case SpfResult::Fail:
                return add(key, title, CheckVerdict::Failed,
                           found + QStringLiteral(". ") +
                               translate("Запись SPF домена %1 запрещает этот адрес: добавьте %2 в запись")
                                   .arg(q(envelope_), q(worstAddress)));
        }
    }

    void spfOfRelay(const ServerSettings& server) {
        // The colon in the key sets host lines apart from the plain "spf" line about the record
        // itself; alignment() and summarize() find them by this prefix.
        const QString key = QStringLiteral("spf:") + server.displayName;  // notr
        const std::string host = server.address.trimmed().toStdString();
        const DnsRecords addresses = hostAddresses(host, dns_);
        if (addresses.status == DnsLookup::NoAnswer)
            return add(key, QStringLiteral("SPF: ") + server.displayName, CheckVerdict::NotChecked, notChecked());
        // A DNS server that was silent has been dealt with above, so an empty list here means the
        // name has no address. Returning also keeps the rule of spfLine() that the list is not
        // empty.
        if (addresses.values.empty())
            return add(key, QStringLiteral("SPF: ") + server.displayName, CheckVerdict::Failed,
                       translate("У сервера %1 нет адреса в DNS: проверьте имя сервера").arg(q(host)));
        spfLine(key, server.displayName, addresses.values);
    }

    void spfOfDirect() {
        const QString key = QStringLiteral("spf:MX");  // notr
        // An address given in the options wins over the one worked out by the machine. When
        // neither is known the line is only a Warning, which summarize() accepts but alignment()
        // does not, so DMARC alignment then has to come from DKIM.
        const std::string address = options_.directAddress.empty() ? publicOutgoingAddress() : options_.directAddress;
        if (address.empty())
            return add(key, QStringLiteral("SPF: ") + translate("прямая отправка"), CheckVerdict::Warning,
                       translate("Адрес, с которым эта машина выходит в интернет, отсюда не узнать (она за NAT): "
                                 "убедитесь, что запись SPF домена %1 называет его")
                           .arg(q(envelope_)));
        spfLine(key, translate("прямая отправка"), {address});
    }

    void dkim() {
        const QString key = QStringLiteral("dkim");  // notr
        const QString title = QStringLiteral("DKIM");  // notr
        const UserInformation& user = settings_.user;
        // dkimSettingsFor() takes three empty fields as a valid choice of no signature and returns
        // empty settings without an error. For this check that is a failure, so the case is caught
        // first.
        if (user.dkimDomain.trimmed().isEmpty() && user.dkimSelector.trimmed().isEmpty() &&
            user.dkimKeyFile.trimmed().isEmpty())
            return add(key, title, CheckVerdict::Failed,
                       translate("Письма не подписываются: задайте домен, селектор и ключ DKIM на шаге Настройки"));
        DkimSettings dkim;
        // The key file is read and checked by the same function that supplies the transport's
        // settings. Its exception becomes the text of a failed line, and the remaining checks go
        // on.
        try {
            dkim = dkimSettingsFor(user);
        } catch (const AppError& error) {
            return add(key, title, CheckVerdict::Failed, error.message());
        }
        const DkimKeyCheck check = checkDkimKey(dkim.domain, dkim.selector, dkim.privateKey, dns_);
        const QString record = q(check.recordName);
        // Only Matches leaves the switch. The other states add their line and return, so the
        // length tests below deal with a published key that fits the private one.
        switch (check.state) {
            case DkimKeyState::NotChecked: return add(key, title, CheckVerdict::NotChecked, notChecked());
            case DkimKeyState::BadPrivateKey:
                return add(key, title, CheckVerdict::Failed, translate("Ключ DKIM не читается: выберите файл ключа заново"));
            case DkimKeyState::NoRecord:
                return add(key, title, CheckVerdict::Failed,
                           translate("Нет TXT-записи %1: опубликуйте в ней открытую часть ключа").arg(record));
            case DkimKeyState::Revoked:
                return add(key, title, CheckVerdict::Failed,
                           translate("Ключ в записи %1 отозван (p= пусто): опубликуйте открытую часть ключа").arg(record));
            case DkimKeyState::BadRecord:
                return add(key, title, CheckVerdict::Failed,
                           translate("В записи %1 нет ключа RSA: опубликуйте «v=DKIM1; k=rsa; p=...»").arg(record));
            case DkimKeyState::Differs:
                return add(key, title, CheckVerdict::Failed,
                           translate("Запись %1 содержит другой ключ, не пару к настроенному: опубликуйте открытую "
                                     "часть ключа из файла или выберите верный файл")
                               .arg(record));
            case DkimKeyState::Matches: break;
        }
        if (check.privateKeyBits < 1024)
            return add(key, title, CheckVerdict::Failed,
                       translate("Ключ DKIM слишком короткий (%1 бит): создайте ключ на 2048 бит").arg(check.privateKeyBits));
        // A matching key of 1024 to 2047 bits gives a Warning, not a failure: 1024 ends here, 2048
        // passes. alignment() and summarize() both accept this Warning as a working signature.
        if (check.privateKeyBits < 2048)
            return add(key, title, CheckVerdict::Warning,
                       translate("Ключ в записи %1 совпадает, но в нем %2 бит: смените его на ключ на 2048 бит")
                           .arg(record)
                           .arg(check.privateKeyBits));
        add(key, title, CheckVerdict::Passed,
            translate("Запись %1 содержит открытую часть настроенного ключа (%2 бит)").arg(record).arg(check.privateKeyBits));
    }

    void dmarc() {
        const QString key = QStringLiteral("dmarc");  // notr
        const QString title = QStringLiteral("DMARC");  // notr
        const DmarcLookup lookup = findDmarcRecord(from_, dns_);
        // Stays empty unless a single record was found and parsed. alignment() is called in every
        // case, and without a record it uses relaxed matching, which is DMARC's default.
        std::optional<DmarcRecord> record;
        if (lookup.status == DnsLookup::NoAnswer) {
            add(key, title, CheckVerdict::NotChecked, notChecked());
        } else if (lookup.status != DnsLookup::Found) {
            add(key, title, CheckVerdict::Failed,
                translate("У домена %1 нет записи DMARC: опубликуйте TXT-запись _dmarc.%1 «v=DMARC1; p=none; "
                          "rua=mailto:...»")
                    .arg(q(from_)));
        } else if (lookup.multiple) {
            add(key, title, CheckVerdict::Failed,
                translate("У %1 несколько записей DMARC, получатели не применяют ни одной: оставьте одну")
                    .arg(q(lookup.foundAt)));
        } else {
            // A record that parses passes whatever its policy; for p=none the text merely adds
            // that receivers only observe.
            std::string error;
            record = parseDmarcRecord(lookup.text, error);
            if (!record)
                add(key, title, CheckVerdict::Failed,
                    translate("Запись %1 ошибочна (%2): исправьте ее").arg(q(lookup.foundAt), q(error)));
            else
                add(key, title, CheckVerdict::Passed,
                    translate("Запись %1, политика p=%2").arg(q(lookup.foundAt), q(record->policy)) +
                        (record->policy == "none" ? QStringLiteral(" (") + translate("только наблюдение") +
                                                        QLatin1Char(')')
                                                  : QString()));
        }
        alignment(record);
    }

    // DMARC passes for a message when SPF passes for a domain aligned with
    // the From, or a valid DKIM signature's d= is aligned with it (RFC 7489 4.2).
    void alignment(const std::optional<DmarcRecord>& record) {
        const QString key = QStringLiteral("alignment");  // notr
        const QString title = translate("Выравнивание DMARC");
        // Strict mode wants the very same domain, relaxed mode only the same organizational
        // domain: news.example.com aligns with example.com in relaxed mode alone.
        const bool strictSpf = record && record->strictSpf;
        const bool strictDkim = record && record->strictDkim;
        // All sending hosts have to pass. A Passed line sets the flag, but the first host line
        // with another verdict clears it and ends the loop: Passed followed by Warning gives
        // false. With no host lines it stays false.
        bool spfPasses = false;
        for (const CheckLine& l : report_.lines) {
            if (!l.key.startsWith(QStringLiteral("spf:"))) continue;
            if (l.verdict != CheckVerdict::Passed) {
                spfPasses = false;
                break;
            }
            spfPasses = true;
        }
        const CheckLine* dkimLine = line(QStringLiteral("dkim"));  // notr
        const bool dkimValid = dkimLine != nullptr &&
                               (dkimLine->verdict == CheckVerdict::Passed || dkimLine->verdict == CheckVerdict::Warning);
        const bool spf = spfPasses && domainsAlign(from_, envelope_, strictSpf);
        const bool dkimAligned = dkimValid && domainsAlign(from_, dkimDomain_, strictDkim);
        QStringList with;
        if (spf) with << translate("SPF (%1)").arg(q(envelope_));
        if (dkimAligned) with << translate("DKIM d=%1").arg(q(dkimDomain_));
        if (!with.isEmpty())
            return add(key, title, CheckVerdict::Passed,
                       translate("Домен отправителя %1 совпадает с доменом %2").arg(q(from_), with.join(QStringLiteral(", "))));
        add(key, title, CheckVerdict::Failed,
            translate("Домен отправителя %1 не подтвержден ни подписью DKIM своего домена, ни SPF домена конверта: "
                      "подписывайте письма ключом домена %1 или добавьте серверы в его запись SPF")
                .arg(q(from_)));
    }

    void mx() {
        const QString key = QStringLiteral("mx");  // notr
        const QString title = QStringLiteral("MX");  // notr
        // Asked about the From domain, where replies go. Only the first value is shown.
        // summarize() does not look at this line, but a failure here still makes allPassed()
        // false.
        const DnsRecords records = lookupRecords(from_, kDnsTypeMx, dns_.servers, dns_.timeoutMs);
        if (records.status == DnsLookup::NoAnswer) return add(key, title, CheckVerdict::NotChecked, notChecked());
        if (records.values.empty())
            return add(key, title, CheckVerdict::Failed,
                       translate("У домена %1 нет почтовых серверов (MX): ответы и возвраты не дойдут; "
                                 "добавьте MX-запись")
                           .arg(q(from_)));
        add(key, title, CheckVerdict::Passed,
            translate("Почтовые серверы домена %1: %2").arg(q(from_), q(records.values.front())));
    }

    void bounce() {
        const BounceMailboxSettings& box = settings_.bounceMailbox;
        // Without a bounce host no line is added at all, and neither allPassed() nor summarize()
        // misses it. The step has still been announced and is part of total_.
        if (box.host.trimmed().isEmpty()) return;
        const QString key = QStringLiteral("bounce");  // notr
        const QString title = translate("Возвраты");
        const std::string domain = addressDomain(box.login.trimmed().toStdString());
        // A login that is no address, such as plain "bounces", leaves no domain to compare with
        // the envelope, so the operator is asked to make sure instead.
        if (domain.empty())
            return add(key, title, CheckVerdict::Warning,
                       translate("Имя ящика для возвратов «%1» не адрес: убедитесь, что возвраты на адрес "
                                 "конверта в домене %2 попадают в этот ящик")
                           .arg(box.login, q(envelope_)));
        // The false asks for relaxed matching, so a mailbox at mail.example.com fits an envelope
        // at example.com.
        if (!domainsAlign(envelope_, domain, false))
            return add(key, title, CheckVerdict::Warning,
                       translate("Ящик для возвратов в домене %1, а конверт в домене %2: возвраты придут не туда")
                           .arg(q(domain), q(envelope_)));
        add(key, title, CheckVerdict::Passed, translate("Ящик для возвратов в домене конверта %1").arg(q(envelope_)));
    }

    void tls(const ServerSettings& server) {
        const QString key = QStringLiteral("tls:") + server.displayName;  // notr
        const QString title = QStringLiteral("TLS: ") + server.displayName;  // notr
        // The attempt has a timeout of its own, separate from the one for DNS. A server that does
        // not answer says nothing about its certificate, so the line becomes NotChecked and not
        // Failed.
        const RelayTlsCheck check = checkRelayTls(engineServer(server), options_.tlsTimeoutMs);
        switch (check.state) {
            case RelayTls::Verified:
                return add(key, title, CheckVerdict::Passed,
                           (server.useSSL ? translate("Сервер %1: TLS с первого байта, сертификат действителен")
                                          : translate("Сервер %1: STARTTLS, сертификат действителен"))
                               .arg(server.address));
            case RelayTls::NotOffered:
                return add(key, title, CheckVerdict::Failed,
                           translate("Сервер %1 не предлагает STARTTLS: выберите порт с TLS (465 или 587)")
                               .arg(server.address));
            case RelayTls::BadCertificate:
                return add(key, title, CheckVerdict::Failed,
                           translate("Сервер %1: сертификат не прошел проверку (%2): нужен действительный сертификат "
                                     "на имя сервера")
                               .arg(server.address, resultCodeText(check.resultCode)));
            case RelayTls::Unreachable:
                return add(key, title, CheckVerdict::NotChecked,
                           translate("Не проверено: сервер %1 не ответил (%2)")
                               .arg(server.address, resultCodeText(check.resultCode)));
        }
    }

    void headers() {
        const QString key = QStringLiteral("headers");  // notr
        const QString title = translate("Заголовки");
        // A message as the run builds it, for a contact without values.
        const QHash<QString, QVariant> empty{{QStringLiteral("Email"), QStringLiteral("check@example.invalid")}};  // notr
        const RowValues row(empty);
        std::string message;
        // The message is only built, never sent, so that its headers can be read. An AppError
        // raised while building it becomes the text of the failed line.
        try {
            message = renderContactMessage(settings_, {QStringLiteral("-"), QStringLiteral("-"), false, {}, nullptr},
                                           ColumnList(), row);
        } catch (const AppError& error) {
            return add(key, title, CheckVerdict::Failed, error.message());
        }
        // Cuts at the blank line that ends the headers, so text in the body cannot pass for a
        // header. The + 2 keeps the CRLF of the last header line.
        const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
        // Finds a name only at the start of a line. The very first line has no CRLF before it,
        // hence the rfind(name, 0) test, which looks at position 0 alone. Upper and lower case
        // must match.
        auto has = [&head](const char* name) {
            const std::string needle = std::string("\r\n") + name;
            return head.rfind(std::string(name), 0) == 0 || head.find(needle) != std::string::npos;
        };
        QStringList missing;
        // The colon keeps a longer header name from matching. chopped(1) drops it for display, so
        // "Message-ID:" is reported as "Message-ID".
        for (const char* name : {"Message-ID:", "Date:"})  // notr
            if (!has(name)) missing << QString::fromLatin1(name).chopped(1);
        if (!missing.isEmpty())
            return add(key, title, CheckVerdict::Failed,
                       translate("В письме нет заголовков %1").arg(missing.join(QStringLiteral(", "))));
        // One-click unsubscribe needs both headers (RFC 8058). The colon in the first test keeps
        // List-Unsubscribe-Post from being taken for List-Unsubscribe; when only the latter is
        // present, the line fails with a text of its own below.
        oneClick_ = has("List-Unsubscribe:") && has("List-Unsubscribe-Post: List-Unsubscribe=One-Click");
        if (oneClick_)
            return add(key, title, CheckVerdict::Passed,
                       translate("Message-ID, Date, List-Unsubscribe и отписка в один щелчок на месте"));
        if (has("List-Unsubscribe:"))
            return add(key, title, CheckVerdict::Failed,
                       translate("Нет отписки в один щелчок (List-Unsubscribe-Post): задайте https-адрес "
                                 "отписки в дополнительных заголовках"));
        add(key, title, CheckVerdict::Failed,
            translate("Нет заголовка List-Unsubscribe: включите его в дополнительных заголовках и задайте "
                      "https-адрес отписки"));
    }

    // Gives the first line with exactly this key, or null when the check left none, as after a
    // cancel. Keys with a prefix, such as "spf:", are searched by loops of their own.
    const CheckLine* line(const QString& key) const {
        for (const CheckLine& l : report_.lines)
            if (l.key == key) return &l;
        return nullptr;
    }

    // The rules of Gmail and Yahoo for bulk senders (February 2024): SPF and
    // DKIM for the domain, a DMARC record with an aligned From, one-click
    // unsubscribe, TLS on the way.
    void summarize() {
        QStringList unmet;
        // A Warning counts as met, so a DKIM key of 1024 bits or an unknown direct address does
        // not spoil the summary. Failed, NotChecked and a missing line all count as unmet.
        auto ok = [this](const QString& key) {
            const CheckLine* l = line(key);
            return l != nullptr && (l->verdict == CheckVerdict::Passed || l->verdict == CheckVerdict::Warning);
        };
        bool spf = ok(QStringLiteral("spf"));  // notr
        bool tlsOk = true;
        // One bad host is enough to clear spf or tlsOk. SPF lines may be Warnings, TLS lines must
        // be Passed, so an unreachable relay counts against TLS. With no "tls:" lines, as when the
        // options leave those checks out, tlsOk stays true.
        for (const CheckLine& l : report_.lines) {
            if (l.key.startsWith(QStringLiteral("spf:")) && l.verdict != CheckVerdict::Passed &&
                l.verdict != CheckVerdict::Warning)
                spf = false;
            if (l.key.startsWith(QStringLiteral("tls:")) && l.verdict != CheckVerdict::Passed) tlsOk = false;
        }
        if (!spf) unmet << QStringLiteral("SPF");  // notr
        if (!ok(QStringLiteral("dkim"))) unmet << QStringLiteral("DKIM");  // notr
        if (!ok(QStringLiteral("dmarc"))) unmet << QStringLiteral("DMARC");  // notr
        if (!ok(QStringLiteral("alignment"))) unmet << translate("выравнивание From");
        if (!ok(QStringLiteral("headers"))) unmet << translate("отписка в один щелчок");
        if (!tlsOk) unmet << QStringLiteral("TLS");  // notr
        // Puts an entry on the list for a cancelled run, so bulkRulesMet cannot become true for a
        // check that was cut short.
        if (report_.cancelled) unmet << translate("проверка прервана");
        report_.bulkRulesMet = unmet.isEmpty();
        report_.summary = unmet.isEmpty()
                              ? translate("Требования Gmail и Yahoo к массовым рассылкам выполнены")
                              : translate("Требования Gmail и Yahoo к массовым рассылкам не выполнены: %1")
                                    .arg(unmet.join(QStringLiteral(", ")));
    }

    const SettingsState& settings_;
    const DomainCheckOptions& options_;
    const std::function<void(int, int, const QString&)>& progress_;
    // May be null. Another thread can set it while run() is reading it, hence the atomic.
    const std::atomic<bool>* cancelled_;
    DnsConfig dns_;
    std::string from_;
    std::string envelope_;
    std::string dkimDomain_;
    bool oneClick_ = false;
    int done_ = 0;
    int total_ = 0;
    DomainCheckReport report_;
};

// Goes into the SQL text through arg(), because SQLite cannot bind a table name as a parameter.
constexpr const char* kSenderChecksTable = "SenderChecks";  // notr

}  // namespace

// Warnings are allowed. A report without lines is ruled out first, since the loop would find
// nothing against it and return true.
bool DomainCheckReport::allPassed() const {
    if (cancelled || lines.empty()) return false;
    for (const CheckLine& line : lines)
        if (line.verdict == CheckVerdict::Failed || line.verdict == CheckVerdict::NotChecked) return false;
    return true;
}

// Takes Failed lines only, without Warning or NotChecked. The lines are copies, so the result
// stays valid after the report is gone.
std::vector<CheckLine> DomainCheckReport::failures() const {
    std::vector<CheckLine> out;
    for (const CheckLine& line : lines)
        if (line.verdict == CheckVerdict::Failed) out.push_back(line);
    return out;
}

// Wider than failures(): it also takes Warnings whose key starts with "spf". A relay with SoftFail
// is therefore reported, while a Warning about a short DKIM key is not. NotChecked lines are left
// out.
std::vector<CheckLine> DomainCheckReport::startNotices() const {
    std::vector<CheckLine> out;
    for (const CheckLine& line : lines)
        if (line.verdict == CheckVerdict::Failed ||
            (line.verdict == CheckVerdict::Warning && line.key.startsWith(QStringLiteral("spf"))))  // notr
            out.push_back(line);
    return out;
}

// Verdicts are written as the numbers of the enum, so the order of CheckVerdict is part of the
// stored format: changing it would change the meaning of saved reports. Qt::ISODate keeps the time
// to whole seconds.
QString DomainCheckReport::toJson() const {
    QJsonArray array;
    for (const CheckLine& line : lines)
        array.append(QJsonObject{{QStringLiteral("key"), line.key},
                                 {QStringLiteral("title"), line.title},
                                 {QStringLiteral("verdict"), static_cast<int>(line.verdict)},
                                 {QStringLiteral("text"), line.text}});
    const QJsonObject object{{QStringLiteral("checkedAt"), checkedAt.toString(Qt::ISODate)},
                             {QStringLiteral("bulkRulesMet"), bulkRulesMet},
                             {QStringLiteral("summary"), summary},
                             {QStringLiteral("cancelled"), cancelled},
                             {QStringLiteral("lines"), array}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Reads leniently: text that is not a JSON object gives a report without lines, and a missing
// field gets its default. Such a report is not taken for a good one, because allPassed() is false
// without lines.
DomainCheckReport DomainCheckReport::fromJson(const QString& json) {
    DomainCheckReport report;
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    report.checkedAt = QDateTime::fromString(object.value(QStringLiteral("checkedAt")).toString(), Qt::ISODate);
    report.bulkRulesMet = object.value(QStringLiteral("bulkRulesMet")).toBool();
    report.summary = object.value(QStringLiteral("summary")).toString();
    report.cancelled = object.value(QStringLiteral("cancelled")).toBool();
    for (const QJsonValue& value : object.value(QStringLiteral("lines")).toArray()) {
        const QJsonObject line = value.toObject();
        // A missing number is read as NotChecked, not as a pass. The clamp below keeps the cast
        // within 0 to 3, so a stored 7 becomes 3; its upper bound has to grow with the enum.
        const int verdict = line.value(QStringLiteral("verdict")).toInt(static_cast<int>(CheckVerdict::NotChecked));
        report.lines.push_back({line.value(QStringLiteral("key")).toString(),
                                line.value(QStringLiteral("title")).toString(),
                                static_cast<CheckVerdict>(std::clamp(verdict, 0, 3)),
                                line.value(QStringLiteral("text")).toString()});
    }
    return report;
}

QString verdictText(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::Passed: return translate("пройдено");
        case CheckVerdict::Warning: return translate("предупреждение");
        case CheckVerdict::Failed: return translate("не пройдено");
        case CheckVerdict::NotChecked: return translate("не проверено");
    }
    return {};
}

// Empty when startNotices() finds nothing, so an empty string means there is nothing to tell the
// operator.
QString startNoticeLine(const DomainCheckReport& report) {
    const std::vector<CheckLine> notices = report.startNotices();
    if (notices.empty()) return {};
    QStringList parts;
    // arg() with several strings fills its places in one pass, so a "%1" inside a text that came
    // from DNS is not taken for a placeholder. Chained arg() calls would replace it.
    for (const CheckLine& line : notices)
        parts << QStringLiteral("%1 (%2): %3").arg(line.title, verdictText(line.verdict), line.text);
    return translate("Последняя проверка домена отправителя (%1) нашла: %2")
        .arg(report.checkedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),  // notr
             parts.join(QStringLiteral("; ")));
}

// The short form, with titles only. It rests on startNotices(), so a relay with SoftFail is named
// in the list although its own verdict is a Warning.
QString domainCheckBrief(const DomainCheckReport& report) {
    const std::vector<CheckLine> notices = report.startNotices();
    if (notices.empty()) return verdictText(CheckVerdict::Passed);
    QStringList titles;
    for (const CheckLine& line : notices) titles << line.title;
    return translate("не пройдено: %1").arg(titles.join(QStringLiteral(", ")));
}

// Blocks the calling thread during the DNS queries and TLS attempts and calls progress on that
// same thread. progress may be an empty function and cancelled may be null. The arguments have to
// stay alive only until the return, as the Checks object is a temporary.
DomainCheckReport checkSenderDomain(const SettingsState& settings, const DomainCheckOptions& options,
                                    const std::function<void(int, int, const QString&)>& progress,
                                    const std::atomic<bool>* cancelled) {
    return Checks(settings, options, progress, cancelled).run();
}

namespace {
// Called before the last check is written. The readers test tableExists() instead, so loading from
// a database that has no checks yet does not create the table.
void ensureSenderChecksTable(SqliteDb& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (ID INTEGER PRIMARY KEY, RunID INTEGER, Report TEXT)")
                .arg(QLatin1String(kSenderChecksTable)));
}
}  // namespace

void saveLastDomainCheck(SqliteDb& db, const DomainCheckReport& report) {
    ensureSenderChecksTable(db);
    // Row 0 is the last check; the rows of runs keep theirs.
    Statement insert(db, QStringLiteral("INSERT OR REPLACE INTO %1 (ID, RunID, Report) VALUES (0, NULL, ?)")
                             .arg(QLatin1String(kSenderChecksTable)));
    insert.bind(1, report.toJson());
    insert.run();
}

// Reads row 0, the one saveLastDomainCheck() replaces. A missing table is an ordinary case and
// gives nullopt, as does a null text.
std::optional<DomainCheckReport> loadLastDomainCheck(SqliteDb& db) {
    if (!db.tableExists(QLatin1String(kSenderChecksTable))) return std::nullopt;
    const QVariant text = db.scalar(QStringLiteral("SELECT Report FROM %1 WHERE ID = 0").arg(QLatin1String(kSenderChecksTable)));
    if (text.isNull()) return std::nullopt;
    return DomainCheckReport::fromJson(text.toString());
}

// Gives a run its own copy of the last check, once. A second call for run 5, even after a newer
// check, finds the row and leaves the first report in place. Without a stored check, or with an ID
// of 0 or less, nothing is written.
void keepDomainCheckWithRun(SqliteDb& db, qint64 runId) {
    // Has to come before the COUNT query: a result here proves that the table exists, and without
    // the table that query could not be prepared.
    const std::optional<DomainCheckReport> last = loadLastDomainCheck(db);
    if (!last || runId <= 0) return;
    if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE RunID = ?").arg(QLatin1String(kSenderChecksTable)),
                  {runId})
            .toLongLong() > 0)
        return;
    // The ID is left to SQLite, which takes one more than the largest in use. Row 0 exists by now,
    // since last was read from it, so the copy gets 1 or higher and a later saveLastDomainCheck()
    // does not overwrite it.
    Statement insert(db, QStringLiteral("INSERT INTO %1 (RunID, Report) VALUES (?, ?)").arg(QLatin1String(kSenderChecksTable)));
    insert.bind(1, runId).bind(2, last->toJson());
    insert.run();
}

std::optional<DomainCheckReport> domainCheckOfRun(SqliteDb& db, qint64 runId) {
    if (!db.tableExists(QLatin1String(kSenderChecksTable))) return std::nullopt;
    // Row 0 has a NULL RunID, which "=" never matches in SQL, so the last check is not mistaken
    // for a run's own. Should a run have several rows, the highest ID wins.
    const QVariant text = db.scalar(
        QStringLiteral("SELECT Report FROM %1 WHERE RunID = ? ORDER BY ID DESC LIMIT 1").arg(QLatin1String(kSenderChecksTable)),
        {runId});
    if (text.isNull()) return std::nullopt;
    return DomainCheckReport::fromJson(text.toString());
}

// The flag is held by shared_ptr and the worker has a share of its own, so the flag a worker reads
// stays valid when start() puts a new one in its place.
DomainCheckRun::DomainCheckRun(QObject* parent)
    : QObject(parent), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

// The join cannot be left out: destroying a joinable std::thread ends the program. It waits for
// the step in hand, so destruction can take as long as a running DNS query or TLS attempt.
DomainCheckRun::~DomainCheckRun() {
    cancelled_->store(true);
    if (thread_.joinable()) thread_.join();
}

// Only raises the flag and returns at once. The worker notices it at its next step(), and
// finished() still follows.
void DomainCheckRun::cancel() { cancelled_->store(true); }

// Belongs on the owner's thread: active_ and thread_ have no lock, and the worker changes active_
// only through a call it posts to the owner.
bool DomainCheckRun::start(const SettingsState& settings) {
    if (active_) return false;
    // The former worker posts its end as its last act, so there is little left to wait for. The
    // join is needed because assigning to a std::thread that is still joinable calls
    // std::terminate.
    if (thread_.joinable()) thread_.join();
    active_ = true;
    // A fresh flag drops a cancel left over from the run before, which would otherwise stop this
    // one at its first step.
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<DomainCheckRun> self(this);
    // Settings and options are copied into the thread, so the references inside Checks point at
    // these copies and the caller may change or destroy its own as soon as start() returns.
    thread_ = std::thread([self, settings, options = options_, cancelled = cancelled_] {
        const auto say = [self, cancelled](int done, int total, const QString& step) {
            // Stops new progress after a cancel; a call posted before it may still arrive.
            if (cancelled->load()) return;
            postToOwner(self, [done, total, step](DomainCheckRun& owner) { emit owner.progress(done, total, step); });
        };
        const DomainCheckReport report = checkSenderDomain(settings, options, say, cancelled.get());
        // Posted for a cancelled run too, or active_ would stay true and start() would refuse from
        // then on. active_ is cleared before the signal, so a slot on finished() can call start()
        // directly.
        postToOwner(self, [report](DomainCheckRun& owner) {
            owner.active_ = false;
            emit owner.finished(report);
        });
    });
    return true;
}

}  // namespace tarnwick
