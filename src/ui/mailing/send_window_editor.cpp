/*
 * Edits the hours, days and time zone in which a mailing may send, working directly on the
 * caller's SendWindowSettings: there is no apply step. load copies the settings into the controls,
 * and from then on a change in any of them runs store, which writes the whole form back. The
 * loading_ flag separates the two directions, so that filling controls in code is not taken for
 * the operator's input. The zone columns are listed anew whenever the widget is shown, as the
 * current group may be another by then.
 */
#include "ui/mailing/send_window_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "base/translation.h"
#include "contacts/current_group.h"
#include "mailing/send_window.h"
#include "settings/settings_state.h"

namespace tarnwick {

namespace {
QTimeEdit* timeEdit(QWidget* parent, const char* name) {
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));  // notr
    return edit;
}
// Settings keep a time as minutes since midnight, so 22:30 is 1350; seconds are dropped, as the
// edits don't show them.
int minutesOf(const QTime& time) { return time.hour() * 60 + time.minute(); }
// The hour wraps at 24, so 1440 gives 00:00 and not an invalid QTime, while 1350 gives 22:30.
QTime timeOf(int minutes) { return QTime(minutes / 60 % 24, minutes % 60); }
}  // namespace

// Keeps references to the settings and the group, so both must outlive the editor.
SendWindowEditor::SendWindowEditor(SendWindowSettings& window, const CurrentGroup& group, QWidget* parent)
    : QWidget(parent), window_(window), group_(group) {
    setObjectName("tsSendWindow");
    auto* layout = new QVBoxLayout(this);
    cbSendWindow = new QCheckBox(translate("&Отправлять письма только в эти часы"), this);
    cbSendWindow->setObjectName("cbSendWindow");
    layout->addWidget(cbSendWindow);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    edSendWindowFrom = timeEdit(this, "edSendWindowFrom");
    edSendWindowTo = timeEdit(this, "edSendWindowTo");
    auto* fromLabel = new QLabel(translate("&С:"), this);
    fromLabel->setBuddy(edSendWindowFrom);
    auto* toLabel = new QLabel(translate("&До:"), this);
    toLabel->setBuddy(edSendWindowTo);
    form->addRow(fromLabel, edSendWindowFrom);
    form->addRow(toLabel, edSendWindowTo);
    layout->addLayout(form);
    auto* note = new QLabel(translate("Если время окончания раньше начала, окно переходит через полночь "
                                      "(например, с 22:00 до 06:00). Одинаковое время - весь день."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    cbSendWindowWorkingDays = new QCheckBox(translate("Только по &рабочим дням (понедельник - пятница)"), this);
    cbSendWindowWorkingDays->setObjectName("cbSendWindowWorkingDays");
    layout->addWidget(cbSendWindowWorkingDays);

    cbSendWindowContactZone = new QCheckBox(translate("По времени &контакта, а не этого компьютера"), this);
    cbSendWindowContactZone->setObjectName("cbSendWindowContactZone");
    layout->addWidget(cbSendWindowContactZone);
    auto* zoneForm = new QFormLayout;
    cbSendWindowZoneColumn = new QComboBox(this);
    cbSendWindowZoneColumn->setObjectName("cbSendWindowZoneColumn");
    edSendWindowFallbackZone = new QLineEdit(this);
    edSendWindowFallbackZone->setObjectName("edSendWindowFallbackZone");
    edSendWindowFallbackZone->setPlaceholderText(translate("пусто - пояс этого компьютера"));
    auto* columnLabel = new QLabel(translate("Столбец с часовым &поясом:"), this);
    columnLabel->setBuddy(cbSendWindowZoneColumn);
    auto* fallbackLabel = new QLabel(translate("Пояс, если у контакта он пуст или &неизвестен:"), this);
    fallbackLabel->setBuddy(edSendWindowFallbackZone);
    zoneForm->addRow(columnLabel, cbSendWindowZoneColumn);
    zoneForm->addRow(fallbackLabel, edSendWindowFallbackZone);
    layout->addLayout(zoneForm);
    lblSendWindowFallbackCheck = new QLabel(this);
    lblSendWindowFallbackCheck->setObjectName("lblSendWindowFallbackCheck");
    lblSendWindowFallbackCheck->setWordWrap(true);
    layout->addWidget(lblSendWindowFallbackCheck);
    auto* zoneNote = new QLabel(translate("В столбце - название пояса (Europe/Moscow) или смещение от UTC "
                                          "(+03:00, UTC+3, -05:30)."),
                                this);
    zoneNote->setWordWrap(true);
    layout->addWidget(zoneNote);
    layout->addStretch(1);

    // Each pair names a control and its successor, so a control put in between needs the pair
    // around it split in two.
    setTabOrder(cbSendWindow, edSendWindowFrom);
    setTabOrder(edSendWindowFrom, edSendWindowTo);
    setTabOrder(edSendWindowTo, cbSendWindowWorkingDays);
    setTabOrder(cbSendWindowWorkingDays, cbSendWindowContactZone);
    setTabOrder(cbSendWindowContactZone, cbSendWindowZoneColumn);
    setTabOrder(cbSendWindowZoneColumn, edSendWindowFallbackZone);

    // Loaded before the signals are connected, so the first filling of the form can't write to the
    // settings.
    load();
    connect(cbSendWindow, &QCheckBox::toggled, this, [this] { store(); });
    connect(edSendWindowFrom, &QTimeEdit::timeChanged, this, [this] { store(); });
    connect(edSendWindowTo, &QTimeEdit::timeChanged, this, [this] { store(); });
    connect(cbSendWindowWorkingDays, &QCheckBox::toggled, this, [this] { store(); });
    connect(cbSendWindowContactZone, &QCheckBox::toggled, this, [this] { store(); });
    connect(cbSendWindowZoneColumn, &QComboBox::currentIndexChanged, this, [this] { store(); });
    connect(edSendWindowFallbackZone, &QLineEdit::textChanged, this, [this] { store(); });
}

void SendWindowEditor::showEvent(QShowEvent* event) {
    // The group may have changed since: its columns, with the choice kept.
    loading_ = true;
    // Needs loading_ set: adding the first item to an empty combo box selects it, and the signal
    // would make store put that column in place of the chosen one before fillColumns looks the
    // choice up.
    fillColumns();
    loading_ = false;
    QWidget::showEvent(event);
}

void SendWindowEditor::fillColumns() {
    cbSendWindowZoneColumn->clear();
    const ColumnList& columns = group_.columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        // The status columns hold no zone.
        if (columns[i].fieldName.isEmpty() || columns[i].readOnly) continue;
        // The title is shown and the letter is kept as item data. The letter comes from the
        // position in the group's full column list, not in the box, so skipped columns don't shift
        // the letters of those after them.
        cbSendWindowZoneColumn->addItem(columns[i].title, columnLetter(static_cast<int>(i)));
    }
    // A column the group does not show stays chosen, by its letter.
    if (!window_.zoneColumn.isEmpty() && cbSendWindowZoneColumn->findData(window_.zoneColumn) < 0)
        cbSendWindowZoneColumn->addItem(window_.zoneColumn, window_.zoneColumn);
    // Index -1 also undoes the selection the box made by itself when its first item was added, so
    // an unset column is shown as unset.
    cbSendWindowZoneColumn->setCurrentIndex(
        window_.zoneColumn.isEmpty() ? -1 : cbSendWindowZoneColumn->findData(window_.zoneColumn));
}

void SendWindowEditor::load() {
    // Without the flag the first setter to change a control would run store, which would write the
    // old contents of the controls not yet filled over the settings still to be loaded.
    loading_ = true;
    cbSendWindow->setChecked(window_.enabled);
    edSendWindowFrom->setTime(timeOf(window_.fromMinutes));
    edSendWindowTo->setTime(timeOf(window_.toMinutes));
    cbSendWindowWorkingDays->setChecked(window_.workingDaysOnly);
    cbSendWindowContactZone->setChecked(window_.contactZone);
    fillColumns();
    edSendWindowFallbackZone->setText(window_.fallbackZone);
    loading_ = false;
    // Called directly, since setters that leave a value unchanged send no signal, and during
    // construction none is connected yet.
    updateEnabled();
    updateFallbackCheck();
}

void SendWindowEditor::store() {
    updateEnabled();
    updateFallbackCheck();
    // The enabled states and the zone hint above follow the controls even while loading; just the
    // writing is held back.
    if (loading_) return;
    window_.enabled = cbSendWindow->isChecked();
    window_.fromMinutes = minutesOf(edSendWindowFrom->time());
    window_.toMinutes = minutesOf(edSendWindowTo->time());
    window_.workingDaysOnly = cbSendWindowWorkingDays->isChecked();
    window_.contactZone = cbSendWindowContactZone->isChecked();
    // With nothing selected the stored letter is left as it was, not replaced by an empty one.
    if (cbSendWindowZoneColumn->currentIndex() >= 0)
        window_.zoneColumn = cbSendWindowZoneColumn->currentData().toString();
    window_.fallbackZone = edSendWindowFallbackZone->text().trimmed();
}

// Two levels: the main box governs the hours, the working days and the contact-zone box, and the
// zone fields need both boxes ticked. Disabled controls keep their values, and store still saves
// them, so unticking a box loses nothing.
void SendWindowEditor::updateEnabled() {
    const bool on = cbSendWindow->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edSendWindowFrom), static_cast<QWidget*>(edSendWindowTo),
                       static_cast<QWidget*>(cbSendWindowWorkingDays), static_cast<QWidget*>(cbSendWindowContactZone)})
        w->setEnabled(on);
    const bool zone = on && cbSendWindowContactZone->isChecked();
    cbSendWindowZoneColumn->setEnabled(zone);
    edSendWindowFallbackZone->setEnabled(zone);
}

// Advice alone: store saves the text whether or not it can be parsed. It is trimmed in the same
// way there, so what is checked here is what gets saved.
void SendWindowEditor::updateFallbackCheck() {
    const QString text = edSendWindowFallbackZone->text().trimmed();
    lblSendWindowFallbackCheck->setText(
        text.isEmpty() || parseZoneValue(text)
            ? QString()
            : translate("Такого часового пояса нет: будет пояс этого компьютера."));
}

}  // namespace tarnwick
