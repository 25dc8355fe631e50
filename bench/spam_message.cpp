// The default HTML message of a mailing, as the transport writes it to a
// server: Russian text in windows-1251 (a short invitation, or with "long"
// the same with a programme and news added, about 4,000 characters of words), one inline
// picture and one attached PDF ("long-html-only": the long one without its
// text alternative, for comparison), sender and recipient names encoded, the
// default extra header "Precedence: bulk" and X-Mailer "Tarnwick". A small
// SMTP sink on a loopback port takes it; the message it received (dot-
// stuffing undone) is written to the output file for SpamAssassin.
//   bench_spam_message <output file> [work folder] [short|long|long-html-only]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "base/mail_header.h"
#include "transport/main_thread.h"
#include "transport/sending_pool.h"

using namespace tarnwick;

namespace {

// A 16x16 PNG in one colour.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91, 0x68, 0x36, 0x00, 0x00, 0x00,
    0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x30, 0x4E, 0x9B, 0x49, 0x12, 0x62, 0x18, 0xD5, 0x30, 0xAA,
    0x61, 0xF8, 0x6A, 0x00, 0x00, 0x48, 0x7C, 0x32, 0x10, 0x5F, 0x73, 0xB6, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82
};

// Plain text without a zero byte, so it can be written with << as a C string. The picture above
// contains zero bytes and has to be written by its size.
const char kPdf[] =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

// Converts one line to windows-1251 bytes. When the conversion yields no value the result is an
// empty string, so a line that cannot be converted would go out blank rather than raise an error.
std::string cp1251(const QString& text) { return toWindows1251(text).value_or(QByteArray()).toStdString(); }

// One connection, one message: the sink's reply to every command, the DATA
// lines kept with their dot-stuffing undone.
std::string serveOne(int listenFd) {
    // Blocks until the pool's worker connects. Only this one connection is served; the listening
    // socket stays open and belongs to main.
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) return {};
    std::string buffer, message;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole process.
    auto send = [fd](const char* s) { return ::send(fd, s, std::char_traits<char>::length(s), MSG_NOSIGNAL) > 0; };
    // TCP does not keep line boundaries: one recv may bring half a line or several. Whatever
    // follows the first LF therefore stays in buffer for the next call. Returns false when the
    // peer closes or recv fails, and an unfinished last line is then dropped.
    auto readLine = [&](std::string& line) {
        for (;;) {
            const size_t lf = buffer.find('\n');
            if (lf != std::string::npos) {
                line = buffer.substr(0, lf);
                // Takes off a single CR, so CRLF and a bare LF both end a line, and a further CR
                // before them stays part of the text.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer.erase(0, lf + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    };
    send("220 sink.example.net ESMTP\r\n");
    std::string line;
    while (readLine(line)) {
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO" || verb == "HELO") {
            // A one-line reply lists no extensions, so the client is offered plain SMTP only.
            send("250 sink.example.net\r\n");
        } else if (verb == "DATA") {
            send("354 go ahead\r\n");
            // The lone dot is tested before the stuffing is undone. A body line "." arrives as
            // ".." and is kept as ".", while a real "." ends the message.
            while (readLine(line) && line != ".") {
                message += (!line.empty() && line[0] == '.') ? line.substr(1) : line;
                // readLine removed the line end, so CRLF is put back and the saved message has
                // uniform line ends.
                message += "\r\n";
            }
            send("250 queued\r\n");
        } else if (verb == "QUIT") {
            send("221 bye\r\n");
            break;
        } else {
            // MAIL, RCPT and whatever else is not matched above are accepted unseen; the sink
            // checks neither sender nor recipient.
            send("250 OK\r\n");
        }
    }
    ::close(fd);
    return message;
}

// The rest of a newsletter of usual length: the programme of the meeting.
const char16_t kProgramme[] =
    u"<h2>Программа встречи</h2>\r\n"
    u"<ul>\r\n"
    u"<li>12:00 — знакомство и чай. Новые участники расскажут, какие книги привели их в клуб, а постоянные "
    u"гости поделятся впечатлениями от прочитанного за зиму.</li>\r\n"
    u"<li>12:30 — обсуждение романа месяца. В этот раз мы читаем книгу о семье, которая переезжает из большого "
    u"города в маленький северный посёлок и заново учится жить рядом с соседями.</li>\r\n"
    u"<li>13:30 — короткий перерыв. В зале будут пироги от нашей соседней пекарни и травяной чай.</li>\r\n"
    u"<li>13:45 — встреча с переводчицей. Она расскажет, как работает над текстом, почему одно слово иногда "
    u"ищет неделю и чем перевод детской книги отличается от перевода романа для взрослых.</li>\r\n"
    u"<li>14:30 — обмен книгами. Принесите одну или две книги, которые хотите подарить, и унесите домой те, "
    u"что понравятся вам.</li>\r\n"
    u"</ul>\r\n"
    u"<h2>Как добраться</h2>\r\n"
    u"<p>Лавка находится в пяти минутах ходьбы от станции метро, во дворе старого дома с аркой. Вход со стороны "
    u"сквера, на двери висит табличка клуба. Для тех, кто приедет на машине, рядом есть городская парковка; "
    u"в субботу она обычно свободна до обеда.</p>\r\n"
    u"<h2>Что почитать до встречи</h2>\r\n"
    u"<p>Если вы не успели прочитать роман целиком, не страшно: приходите, даже если одолели только первые главы. "
    u"Многим участникам интереснее всего слушать, как одну и ту же историю понимают разные люди. Для тех, кто "
    u"хочет подготовиться, мы собрали в программе несколько вопросов для обсуждения и короткую справку об "
    u"авторе.</p>\r\n"
    u"<p>В следующем месяце клуб выбирает новую книгу. Предложения можно оставить на встрече или прислать в "
    u"ответ на это письмо до конца марта. Мы соберём все названия и устроим голосование.</p>\r\n"
    u"<h2>Новые книги в лавке</h2>\r\n"
    u"<p>К весне мы получили несколько долгожданных изданий. Среди них сборник рассказов молодых авторов из "
    u"разных городов страны, большая иллюстрированная история русской кухни, новое издание сказок с рисунками "
    u"известной художницы и два тома воспоминаний о театре середины прошлого века. Все эти книги можно будет "
    u"полистать на встрече, а участникам клуба мы, как всегда, отложим экземпляры по просьбе.</p>\r\n"
    u"<p>Для самых юных читателей в детском уголке появились книги с крупным шрифтом и короткими главами, "
    u"которые удобно читать вслух всей семьёй. Пока взрослые обсуждают роман, дети смогут порисовать и "
    u"послушать сказку: с ними будет заниматься наш волонтёр, учительница начальных классов.</p>\r\n"
    u"<h2>Клуб в прошлом сезоне</h2>\r\n"
    u"<p>За зиму клуб прочитал шесть книг, провёл две встречи с авторами и одну большую ярмарку обмена, на "
    u"которой новые хозяева нашлись почти для трёхсот книг. Спасибо всем, кто приходил, спорил, приносил "
    u"пироги и помогал расставлять стулья. Фотографии с прошлых встреч можно посмотреть на странице клуба, там "
    u"же лежат списки всех книг, которые мы обсуждали, с короткими отзывами участников.</p>\r\n"
    u"<p>Мы будем рады видеть и ваших друзей: участие бесплатное, но, пожалуйста, напишите нам заранее, сколько "
    u"человек придёт, чтобы мы подготовили достаточно стульев и чашек.</p>\r\n";

}  // namespace

// The sink listens and has its port before the pool is set up, since the server record needs that
// port. The pool then delivers one message, the sink thread returns what it read, and the output
// file is written only after a delivery reported as successful.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s output-file [work folder] [short|long|long-html-only]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const std::string work = argc > 2 ? argv[2] : "/tmp";
    const std::string variant = argc > 3 ? argv[3] : "short";
    // Any word other than "short" selects the long text; only the exact "long-html-only" also
    // drops the text alternative.
    const bool longBody = variant != "short";
    // For comparison only: the same message without its text alternative.
    const bool htmlOnly = variant == "long-html-only";
    const std::string picture = work + "/logo.png";
    const std::string attachment = work + "/price-list.pdf";
    // Each temporary stream is closed at the end of its statement, so both files are complete on
    // disk before the pool starts.
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::ofstream(attachment, std::ios::binary) << kPdf;

    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, which lets the kernel pick a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname overwrites addr with the port actually chosen. Once listen has succeeded a
    // client can connect even if the sink thread has not reached accept yet.
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, 1) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("sink");
        return 1;
    }
    std::string received;
    // The thread writes received by reference; main must not read it before the join.
    std::thread sink([&] { received = serveOne(listenFd); });

    // Each CRLF here becomes a boundary between body lines later. The programme ends in CRLF, so
    // the closing paragraph starts on its own line with or without it. The two-argument arg
    // replaces both markers in one pass, so a percent sign in the picture's path is not taken for
    // a marker.
    const QString html = QStringLiteral(
        "<p>Здравствуйте, Анна!</p>\r\n"
        "<p><img src=\"file://%1\" alt=\"Книжная лавка\"></p>\r\n"
        "<p>Приглашаем вас на весеннюю встречу читательского клуба в субботу, 14 марта, в 12:00. "
        "Мы обсудим новые книги сезона, поговорим о любимых авторах и выпьем чаю.</p>\r\n"
        "<p>Во вложении вы найдёте программу встречи. Если у вас есть вопросы, просто ответьте на это письмо "
        "или посмотрите подробности на <a href=\"https://example.com/club\">странице клуба</a>.</p>\r\n"
        "%2"
        "<p>До встречи!<br>Ирина Петрова<br>Книжная лавка</p>")
                             .arg(QString::fromStdString(picture), longBody ? QString::fromUtf16(kProgramme) : QString());

    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    pool.synchronizeEvents = true;
    pool.sender = formatAddress(QStringLiteral("irina@example.com"), encodeHeaderWord(QStringLiteral("Ирина Петрова")))
                      .toStdString();
    pool.bodyFormat = BodyFormat::Html;
    pool.charset = Charset::Windows1251;
    SmtpServerRecord record;
    record.address = "127.0.0.1";
    // The socket address holds the port in network byte order. Port 40000 is stored as the bytes
    // 9C 40, which a little-endian machine would read as 16540 without ntohs.
    record.port = ntohs(addr.sin_port);
    record.threads = 1;
    pool.serverList().add(record);
    // One entry and one try match the sink, which answers a single connection; a second attempt
    // would find nobody to reply.
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(1);
    // Fills the session just before the send. It captures html, attachment and htmlOnly by
    // reference, so these must live until the pool is idle.
    pool.onBeforeSend = [&](SmtpWorker& worker, const DeliveryEntry&) {
        SmtpSession& m = worker.session();
        m.recipients = {formatAddress(QStringLiteral("anna@example.org"), encodeHeaderWord(QStringLiteral("Анна Смирнова")))
                            .toStdString()};
        m.subject = encodeHeaderWord(QStringLiteral("Весенняя встреча читательского клуба")).toStdString();
        m.body.clear();
        // The short text gives five lines. They are converted to bytes here, so cp1251 and the
        // pool's charset must be changed together.
        for (const QString& l : html.split(QStringLiteral("\r\n"))) m.body.push_back(cp1251(l));
        m.clientName = "Tarnwick";
        m.textAlternative = !htmlOnly;
        m.headers = {"Precedence: bulk"};
        // Only the PDF is added by hand; the picture is named solely by the file URL in the HTML.
        m.attachments.addFile(attachment);
    };
    // Stays -1 if onAfterSend never runs, which the check at the end treats as not delivered.
    int result = -1;
    pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry& entry) { result = entry.result; };
    if (pool.start() != 0) {
        std::fprintf(stderr, "pool did not start\n");
        return 1;
    }
    while (pool.state() != SendingPool::Idle) mainThread.waitAndProcess(std::chrono::milliseconds(5));
    // serveOne returns after QUIT or when the connection closes. The join also makes its write to
    // received visible to this thread.
    sink.join();
    ::close(listenFd);
    if (result != 0 || received.empty()) {
        std::fprintf(stderr, "not delivered: result %d\n", result);
        return 1;
    }
    std::ofstream(out, std::ios::binary) << received;
    return 0;
}
