// A second copy of the program for the mailing window tests, run as a child
// process in the test's data folder:
//   mailing_child lock <table>   holds the group's lock until stdin closes
//   mailing_child mail <port> [subject [attachment,attachment...]]
//                                starts the real window offscreen, types the
//                                subject (when given) into the Message step,
//                                mails the current group through
//                                127.0.0.1:<port>, answers every box with its
//                                default button (Yes, or No where No is the
//                                default) and
//                                prints it
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/main_window.h"
#include "ui/compose/message_page.h"
#include "base/locale_setup.h"
#include "settings/credential_store.h"
#include "mailing/group_lock.h"
#include "ui/mailing/mailing_page.h"
#include "ui/mailing/resume_dialog.h"
#include "ui/common/message_box.h"

using namespace tarnwick;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (mode == "lock") {
        GroupLock lock = lockGroup(QString::fromUtf8(argv[2]));
        std::cout << (lock.held() ? "locked" : "refused") << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    if (mode != "mail") return 2;
    setupLocale();
    QApplication app(argc, argv);
    setMessageBoxHook([](const QString& text, const QString&, int flags) {
        std::cout << "box: " << text.toStdString() << std::endl;
        return (flags & kMbDefButton2) != 0 ? kIdNo : kIdYes;
    });
    // The resume box: printed, and answered with its defaults (go on, the
    // messages in doubt counted as sent, the stopped run's message).
    setResumeDialogHook([](const ResumeQuestion& question) {
        std::cout << "resume: in doubt " << question.inDoubt.size();
        for (const InDoubtContact& contact : question.inDoubt) std::cout << ' ' << contact.email.toStdString();
        std::cout << (question.messageChanged ? "; message changed" : "") << std::endl;
        return ResumeAnswer{};
    });
    MemoryCredentialStore store;
    MainWindow::Environment env;
    env.credentials = &store;
    env.language = QStringLiteral("ru");  // the parent reads the Russian boxes, whatever the desktop speaks
    env.passwordUi.prompt = [] { return PasswordPromptReply{}; };
    env.passwordUi.confirmCreateNew = [] { return false; };
    MainWindow window(env);
    if (!window.startUp()) return 3;
    window.show();
    SettingsState& settings = window.context().settings();
    settings.user.email = QStringLiteral("sender@example.com");
    settings.message.subject = QStringLiteral("Offer for ((B))");
    settings.message.isHtml = false;
    settings.message.previewHtml = QStringLiteral("<DIV>Code ((C)).</DIV>");
    ServerSettings server;
    server.displayName = server.address = QStringLiteral("127.0.0.1");
    server.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    server.threads = 4;
    settings.servers = {server};

    if (argc > 3)
        static_cast<MessagePage*>(window.page(MainWindow::kPageMessage))->setSubject(QString::fromUtf8(argv[3]));
    // Files every message carries, separated by commas: a large message.
    if (argc > 4)
        for (const QString& path : QString::fromUtf8(argv[4]).split(QLatin1Char(',')))
            static_cast<MessagePage*>(window.page(MainWindow::kPageMessage))->addAttachment(path);

    auto* page = static_cast<MailingPage*>(window.page(MainWindow::kPageMailing));
    bool finished = false;
    QObject::connect(page, &MailingPage::runFinished, &app, [&finished] {
        finished = true;
        std::cout << "done" << std::endl;
        QApplication::exit(0);
    });
    // The start waits for the message the editor stores (and its check).
    QTimer startWatch;
    QObject::connect(&startWatch, &QTimer::timeout, page, [page, &startWatch, &finished] {
        if (page->checkingMessage()) return;
        startWatch.stop();
        if (!finished && !page->run().active()) {
            std::cout << "not started" << std::endl;
            QApplication::exit(4);
        }
    });
    QTimer::singleShot(0, page, [page, &startWatch] {
        page->sendMessagesClicked();
        startWatch.start(10);
    });
    return app.exec();
}
