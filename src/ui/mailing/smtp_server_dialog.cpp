#include "ui/mailing/smtp_server_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/text_routines.h"
#include "base/translation.h"
#include "ui/common/dialog_buttons.h"
#include "ui/common/dialog_header.h"
#include "ui/common/message_box.h"

namespace tarnwick {

namespace {
QLabel* buddyLabel(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(translate(text), parent);
    label->setBuddy(buddy);
    return label;
}
}  // namespace

QString plainPasswordWarningText() {
    return translate("Без шифрования имя и пароль идут по сети открытым текстом: их прочтёт любой, через кого "
                     "проходит соединение. Для сервера на этом компьютере отметка не нужна.");
}

// Refuses only control codes, those below 32.
bool SmtpServerDialog::nameKeyAllowed(QChar c) { return c.unicode() >= 32; }
// Takes ASCII letters, digits, hyphen, dot and underscore, the same characters as the pattern in
// checkAndAccept; change both together.
bool SmtpServerDialog::hostKeyAllowed(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
           u == '_';
}
bool SmtpServerDialog::portKeyAllowed(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

SmtpServerDialog::SmtpServerDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSMTPSettings");
    setWindowTitle(translate("Настройки сервера исходящей почты (SMTP)"));
    auto* layout = new QVBoxLayout(this);
    addDialogHeader(this, layout, QStringLiteral("Настройки сервера исходящей почты (SMTP)"),
                    QStringLiteral("Укажите настройки SMTP сервера. "));
    auto* form = new QFormLayout;
    edSMTPName = new QLineEdit(this);
    edSMTPName->setObjectName("edSMTPName");
    edSMTPHost = new QLineEdit(this);
    edSMTPHost->setObjectName("edSMTPHost");
    cmSMTPConnection = new QComboBox(this);
    cmSMTPConnection->setObjectName("cmSMTPConnection");
    cmSMTPConnection->setAccessibleName(translate("Соединение"));
    cmSMTPConnection->addItems({translate("Обычное"), translate("Безопасное (SSL)"),
                                translate("Безопасное на спец. порт (TLS)")});
    cmSMTPConnection->setCurrentIndex(-1);
    edSMTPPort = new QLineEdit(this);
    edSMTPPort->setObjectName("edSMTPPort");
    cbSMTPAuthentication = new QCheckBox(translate("Требуется ав&торизация"), this);
    cbSMTPAuthentication->setObjectName("cbSMTPAuthentication");
    edUserName = new QLineEdit(this);
    edUserName->setObjectName("edUserName");
    edPassword = new QLineEdit(this);
    edPassword->setObjectName("edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    cbPOP3Authentication = new QCheckBox(translate("Вход на сервер &входящей почты (POP3) перед отправкой"), this);
    cbPOP3Authentication->setObjectName("cbPOP3Authentication");
    cbAllowPlainPassword = new QCheckBox(translate("разрешить пароль без шифрования"), this);
    cbAllowPlainPassword->setObjectName("cbAllowPlainPassword");
    lblPlainPasswordWarning = new QLabel(plainPasswordWarningText(), this);
    lblPlainPasswordWarning->setObjectName("lblPlainPasswordWarning");
    lblPlainPasswordWarning->setWordWrap(true);
    cbAllowPlainPassword->setAccessibleDescription(lblPlainPasswordWarning->text());
    edThreadCount = new QSpinBox(this);
    edThreadCount->setObjectName("edThreadCount");
    edThreadCount->setRange(1, 32767);
    edThreadCount->setValue(10);
    edMessagesPerConnection = new QSpinBox(this);
    edMessagesPerConnection->setObjectName("edMessagesPerConnection");
    edMessagesPerConnection->setRange(1, 10000);
    edMessagesPerConnection->setValue(1);
    edMaxPerHour = new QLineEdit(this);
    edMaxPerHour->setObjectName("edMaxPerHour");
    edMaxPerDay = new QLineEdit(this);
    edMaxPerDay->setObjectName("edMaxPerDay");
    for (QLineEdit* edit : {edMaxPerHour, edMaxPerDay}) edit->setPlaceholderText(translate("без ограничения"));

    form->addRow(buddyLabel(this, QStringLiteral("&Название:"), edSMTPName), edSMTPName);
    form->addRow(buddyLabel(this, QStringLiteral("&Сервер:"), edSMTPHost), edSMTPHost);
    form->addRow(buddyLabel(this, QStringLiteral("Со&единение:"), cmSMTPConnection), cmSMTPConnection);
    form->addRow(buddyLabel(this, QStringLiteral("&Порт:"), edSMTPPort), edSMTPPort);
    form->addRow(cbSMTPAuthentication);
    lblUserName = buddyLabel(this, QStringLiteral("И&мя пользователя:"), edUserName);
    lblPassword = buddyLabel(this, QStringLiteral("П&ароль:"), edPassword);
    form->addRow(lblUserName, edUserName);
    form->addRow(lblPassword, edPassword);
    form->addRow(cbPOP3Authentication);
    form->addRow(cbAllowPlainPassword, lblPlainPasswordWarning);
    form->addRow(buddyLabel(this, QStringLiteral("&Максимальное количество потоков:"), edThreadCount),
                 edThreadCount);
    form->addRow(buddyLabel(this, QStringLiteral("Сооб&щений на одно соединение:"), edMessagesPerConnection),
                 edMessagesPerConnection);
    form->addRow(buddyLabel(this, QStringLiteral("Не более сообщений в &час:"), edMaxPerHour), edMaxPerHour);
    form->addRow(buddyLabel(this, QStringLiteral("Не более сообщений в с&утки:"), edMaxPerDay), edMaxPerDay);
    layout->addLayout(form);

    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("btnOK"));
    connect(buttons.ok, &QPushButton::clicked, this, [this] { checkAndAccept(); });
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons.layout);

    for (QLineEdit* edit : {edSMTPName, edSMTPHost, edSMTPPort, edUserName, edPassword, edMaxPerHour, edMaxPerDay})
        edit->installEventFilter(this);
    connect(cmSMTPConnection, &QComboBox::currentIndexChanged, this, &SmtpServerDialog::connectionChanged);
    connect(cbSMTPAuthentication, &QCheckBox::toggled, this, &SmtpServerDialog::authenticationChanged);
    authenticationChanged();
}

void SmtpServerDialog::setServer(const ServerSettings& server) {
    edSMTPName->setText(server.displayName);
    edSMTPHost->setText(server.address);
    edThreadCount->setValue(server.threads);
    edMessagesPerConnection->setValue(server.messagesPerConnection);
    edMaxPerHour->setText(server.maxPerHour > 0 ? QString::number(server.maxPerHour) : QString());
    edMaxPerDay->setText(server.maxPerDay > 0 ? QString::number(server.maxPerDay) : QString());
    const int type = server.useSSL ? Ssl : server.useTLS ? Tls : Plain;
    {
        const QSignalBlocker block(cmSMTPConnection);
        cmSMTPConnection->setCurrentIndex(type);
    }
    edSMTPPort->setText(QString::number(server.port));
    const bool auth = !server.login.isEmpty();
    cbSMTPAuthentication->setChecked(auth);
    if (auth) {
        edUserName->setText(server.login);
        edPassword->setText(server.password);
        cbPOP3Authentication->setChecked(server.pop3AuthBeforeSmtp);
        cbAllowPlainPassword->setChecked(server.allowPlainPassword);
    }
    authenticationChanged();
}

ServerSettings SmtpServerDialog::server() const {
    ServerSettings server;
    server.displayName = edSMTPName->text();
    server.address = edSMTPHost->text().left(kServerTextLength);
    server.threads = edThreadCount->value();
    server.messagesPerConnection = edMessagesPerConnection->value();
    // Empty or 0: no limit (checkAndAccept has refused anything else).
    server.maxPerHour = std::max(0, edMaxPerHour->text().trimmed().toInt());
    server.maxPerDay = std::max(0, edMaxPerDay->text().trimmed().toInt());
    server.useSSL = cmSMTPConnection->currentIndex() == Ssl;
    server.useTLS = cmSMTPConnection->currentIndex() == Tls;
    server.port = static_cast<std::uint16_t>(edSMTPPort->text().trimmed().toUInt());
    if (cbSMTPAuthentication->isChecked()) {
        server.login = edUserName->text().left(kServerTextLength);
        server.password = edPassword->text().left(kServerTextLength);
        server.pop3AuthBeforeSmtp = cbPOP3Authentication->isChecked();
        server.allowPlainPassword = cbAllowPlainPassword->isChecked();
    }
    return server;
}

void SmtpServerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events can come again, for instance after minimizing; running the rest again would
    // reset the remembered ports.
    if (shown_) return;
    shown_ = true;
    if (cmSMTPConnection->currentIndex() < 0) {
        const QSignalBlocker block(cmSMTPConnection);
        cmSMTPConnection->setCurrentIndex(Plain);
    }
    // STARTTLS goes to the submission port: port 25 is for servers, and
    // providers commonly refuse clients there.
    ports_ = {QStringLiteral("25"), QStringLiteral("465"), QStringLiteral("587")};
    currentConnection_ = cmSMTPConnection->currentIndex();
    // Only an empty field gets the default. A port loaded by setServer stays, even 0, since its
    // text is not empty.
    if (edSMTPPort->text().trimmed().isEmpty()) edSMTPPort->setText(ports_[static_cast<size_t>(currentConnection_)]);
    authenticationChanged();
    edSMTPName->setFocus();
}

// Remembers a port for each connection type. With Plain and 2525 typed, a switch to SSL saves 2525
// and shows 465; switching back shows 2525 again. An index of -1 is ignored, as it has no entry in
// ports_.
void SmtpServerDialog::connectionChanged(int index) {
    if (index < 0) return;
    if (currentConnection_ >= 0) ports_[static_cast<size_t>(currentConnection_)] = edSMTPPort->text();
    currentConnection_ = index;
    edSMTPPort->setText(ports_[static_cast<size_t>(index)]);
}

void SmtpServerDialog::authenticationChanged() {
    const bool on = cbSMTPAuthentication->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lblUserName, edUserName, lblPassword, edPassword,
                                                      cbPOP3Authentication, cbAllowPlainPassword,
                                                      lblPlainPasswordWarning})
        if (w) w->setEnabled(on);
}

bool SmtpServerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (!text.isEmpty() && text != QStringLiteral("\b")) {
            bool (*allowed)(QChar) = &nameKeyAllowed;
            if (watched == edSMTPHost) allowed = &hostKeyAllowed;
            else if (watched == edSMTPPort || watched == edMaxPerHour || watched == edMaxPerDay)
                allowed = &portKeyAllowed;
            for (QChar c : text)
                // Editing keys (arrows, Delete, Ctrl+letters) carry control codes
                // that only the name-like fields would refuse; let them through.
                if (c.unicode() >= 32 && !allowed(c)) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool SmtpServerDialog::checkAndAccept() {
    auto fail = [this](const QString& text, QWidget* field) {
        showMessageBox(text, translate("Ошибка"), kMbOk | kMbIconError);
        field->setFocus();
        return false;
    };
    const QString host = edSMTPHost->text().trimmed();
    if (host.isEmpty()) return fail(translate("Сервер исходящей почты (SMTP) должен быть задан!"), edSMTPHost);
    if (!regexFullMatch(edSMTPHost->text(), QStringLiteral("[\\-\\dA-Z_a-z]+(\\.[\\-\\dA-Z_a-z]+)*")))
        return fail(translate("Сервер исходящей почты (SMTP) задан неверно!"), edSMTPHost);
    const QString port = edSMTPPort->text().trimmed();
    if (port.isEmpty()) return fail(translate("Порт сервера исходящей почты (SMTP) должен быть задан!"), edSMTPPort);
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535)
        return fail(translate("Порт сервера исходящей почты (SMTP) задан неверно!") + QStringLiteral("\r\n") +
                        translate("Порт - целое число в диапазоне от 0 до 65535."),
                    edSMTPPort);
    if (cbSMTPAuthentication->isChecked()) {
        if (edUserName->text().trimmed().isEmpty())
            return fail(translate("Имя пользователя для входа на сервер должно быть задано!"), edUserName);
        if (edPassword->text().isEmpty())
            return fail(translate("Пароль для входа на сервер должен быть задан!"), edPassword);
    }
    for (QLineEdit* limit : {edMaxPerHour, edMaxPerDay}) {
        const QString text = limit->text().trimmed();
        bool isNumber = false;
        const int value = text.toInt(&isNumber);
        if (!text.isEmpty() && (!isNumber || value < 0))
            return fail(translate("Лимит сообщений - целое число; пустое поле - без ограничения."), limit);
    }
    if (edSMTPName->text().trimmed().isEmpty()) edSMTPName->setText(edSMTPHost->text());
    accept();
    return true;
}

}  // namespace tarnwick
