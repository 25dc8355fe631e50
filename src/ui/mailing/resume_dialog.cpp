#include "ui/mailing/resume_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/mail_header.h"
#include "base/translation.h"
#include "ui/common/dialog_header.h"

namespace tarnwick {

namespace {
ResumeDialogHook& hook() {
    static ResumeDialogHook h;
    return h;
}
}  // namespace

ResumeDialogHook setResumeDialogHook(ResumeDialogHook h) {
    ResumeDialogHook previous = std::move(hook());
    hook() = std::move(h);
    return previous;
}

ResumeDialog::ResumeDialog(const ResumeQuestion& question, QWidget* parent) : QDialog(parent), question_(question) {
    setObjectName("frmResume");
    setWindowTitle(translate("Продолжение рассылки"));
    auto* layout = new QVBoxLayout(this);
    addDialogHeader(this, layout, QStringLiteral("Последняя рассылка была остановлена"),
                    QStringLiteral("Не все сообщения были отправлены. Продолжите рассылку с места остановки "
                                   "или разошлите сообщение всем контактам заново."));

    if (!question_.inDoubt.empty()) {
        auto* box = new QGroupBox(translate("Сообщения, которые, возможно, уже дошли"), this);
        box->setObjectName("gbInDoubt");
        auto* inner = new QVBoxLayout(box);
        auto* text = new QLabel(translate("Рассылка прервалась, когда сервер принимал эти сообщения, и неизвестно, "
                                          "дошли ли они. Отметьте контакты, которым отправить сообщение еще раз "
                                          "(с тем же Message-ID); остальные считаются получившими его."),
                                box);
        text->setObjectName("lblInDoubt");
        text->setWordWrap(true);
        inner->addWidget(text);
        lstInDoubt = new QListWidget(box);
        lstInDoubt->setObjectName("lstInDoubt");
        lstInDoubt->setAccessibleName(translate("Контакты, которым отправить сообщение еще раз"));
        for (const InDoubtContact& contact : question_.inDoubt) {
            auto* item = new QListWidgetItem(formatAddress(contact.email, contact.name), lstInDoubt);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            item->setCheckState(Qt::Unchecked);
            item->setData(Qt::UserRole, contact.id);
        }
        text->setBuddy(lstInDoubt);
        inner->addWidget(lstInDoubt);
        auto* row = new QHBoxLayout;
        auto* all = new QPushButton(translate("Отметить &всех"), box);
        all->setObjectName("btnInDoubtAll");
        auto* none = new QPushButton(translate("&Снять отметки"), box);
        none->setObjectName("btnInDoubtNone");
        connect(all, &QPushButton::clicked, this, [this] { checkAll(true); });
        connect(none, &QPushButton::clicked, this, [this] { checkAll(false); });
        row->addWidget(all);
        row->addWidget(none);
        row->addStretch();
        inner->addLayout(row);
        layout->addWidget(box);
    }

    if (question_.messageChanged) {
        auto* box = new QGroupBox(translate("Сообщение изменилось после остановки рассылки"), this);
        box->setObjectName("gbResumeMessage");
        auto* inner = new QVBoxLayout(box);
        rbRunMessage = new QRadioButton(translate("Отправлять сообщение, с которым рассылка &началась"), box);
        rbRunMessage->setObjectName("rbRunMessage");
        rbComposedMessage = new QRadioButton(translate("Отправлять сообщение, составленное &сейчас"), box);
        rbComposedMessage->setObjectName("rbComposedMessage");
        rbRunMessage->setChecked(true);
        inner->addWidget(rbRunMessage);
        inner->addWidget(rbComposedMessage);
        layout->addWidget(box);
    }

    auto* buttons = new QDialogButtonBox(this);
    auto* resume = buttons->addButton(translate("&Продолжить рассылку"), QDialogButtonBox::AcceptRole);
    resume->setObjectName("btnResume");
    resume->setDefault(true);
    auto* anew = buttons->addButton(translate("&Разослать всем заново"), QDialogButtonBox::ActionRole);
    anew->setObjectName("btnStartAnew");
    auto* cancel = buttons->addButton(translate("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancelResume");
    connect(resume, &QPushButton::clicked, this, [this] { finish(ResumeAnswer::Action::Resume); });
    connect(anew, &QPushButton::clicked, this, [this] { finish(ResumeAnswer::Action::StartAnew); });
    connect(cancel, &QPushButton::clicked, this, [this] { finish(ResumeAnswer::Action::Cancel); });
    layout->addWidget(buttons);
    // A closed box starts nothing.
    answer_.action = ResumeAnswer::Action::Cancel;
    resume->setFocus();
}

void ResumeDialog::checkAll(bool checked) {
    for (int i = 0; i < lstInDoubt->count(); ++i) lstInDoubt->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void ResumeDialog::finish(ResumeAnswer::Action action) {
    answer_ = ResumeAnswer();
    answer_.action = action;
    if (lstInDoubt != nullptr)
        for (int i = 0; i < lstInDoubt->count(); ++i)
            if (lstInDoubt->item(i)->checkState() == Qt::Checked)
                answer_.sendAgain.insert(lstInDoubt->item(i)->data(Qt::UserRole).toLongLong());
    answer_.runMessage = rbComposedMessage == nullptr || !rbComposedMessage->isChecked();
    if (action == ResumeAnswer::Action::Cancel) reject();
    else accept();
}

ResumeAnswer askResumeInDialog(QWidget* parent, const ResumeQuestion& question) {
    if (hook()) return hook()(question);
    ResumeDialog dialog(question, parent);
    dialog.exec();
    return dialog.answer();
}

}  // namespace tarnwick
