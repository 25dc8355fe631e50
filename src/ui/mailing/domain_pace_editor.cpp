#include "ui/mailing/domain_pace_editor.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/translation.h"
#include "settings/settings_state.h"

namespace tarnwick {

namespace {
constexpr int kMaxPace = 100000;

QSpinBox* paceSpin(QWidget* parent, const char* name) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(0, kMaxPace);
    spin->setSpecialValueText(translate("без ограничения"));
    return spin;
}

QTableWidgetItem* numberItem(int value) {
    auto* item = new QTableWidgetItem;
    // An int in the edit role gets a spin box as its editor.
    item->setData(Qt::EditRole, std::max(0, value));
    return item;
}

int numberAt(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? std::clamp(item->data(Qt::EditRole).toInt(), 0, kMaxPace) : 0;
}
}  // namespace

DomainPaceEditor::DomainPaceEditor(PaceState& pace, QWidget* parent) : QWidget(parent), pace_(pace) {
    setObjectName("tsDomainPace");
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(translate("Сколько соединений одновременно и сколько сообщений в минуту получает "
                                       "один домен получателей (0 - без ограничения)."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    edPaceConnections = paceSpin(this, "edPaceConnections");
    edPacePerMinute = paceSpin(this, "edPacePerMinute");
    auto* connectionsLabel = new QLabel(translate("Со&единений с доменом одновременно:"), this);
    connectionsLabel->setBuddy(edPaceConnections);
    auto* perMinuteLabel = new QLabel(translate("Сообщений домену в &минуту:"), this);
    perMinuteLabel->setBuddy(edPacePerMinute);
    form->addRow(connectionsLabel, edPaceConnections);
    form->addRow(perMinuteLabel, edPacePerMinute);
    layout->addLayout(form);

    auto* tableLabel = new QLabel(translate("&Свой темп для доменов:"), this);
    grdDomainPace = new QTableWidget(0, 3, this);
    grdDomainPace->setObjectName("grdDomainPace");
    grdDomainPace->setAccessibleName(translate("Свой темп для доменов"));
    grdDomainPace->setHorizontalHeaderLabels(
        {translate("Домен"), translate("Соединений"), translate("Сообщений в минуту")});
    grdDomainPace->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : {1, 2}) grdDomainPace->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    grdDomainPace->verticalHeader()->hide();
    grdDomainPace->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdDomainPace->setTabKeyNavigation(false);
    tableLabel->setBuddy(grdDomainPace);
    layout->addWidget(tableLabel);

    auto* row = new QHBoxLayout;
    row->addWidget(grdDomainPace, 1);
    auto* buttons = new QVBoxLayout;
    btnDomainPaceAppend = new QPushButton(translate("Добавить домен"), this);
    btnDomainPaceAppend->setObjectName("btnDomainPaceAppend");
    btnDomainPaceDelete = new QPushButton(translate("Удалить домен"), this);
    btnDomainPaceDelete->setObjectName("btnDomainPaceDelete");
    buttons->addWidget(btnDomainPaceAppend);
    buttons->addWidget(btnDomainPaceDelete);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);

    load();
    connect(edPaceConnections, &QSpinBox::valueChanged, this, [this] { store(); });
    connect(edPacePerMinute, &QSpinBox::valueChanged, this, [this] { store(); });
    connect(grdDomainPace, &QTableWidget::itemChanged, this, [this] { store(); });
    connect(btnDomainPaceAppend, &QPushButton::clicked, this, &DomainPaceEditor::addDomain);
    connect(btnDomainPaceDelete, &QPushButton::clicked, this, &DomainPaceEditor::deleteDomain);
}

void DomainPaceEditor::load() {
    loading_ = true;
    edPaceConnections->setValue(pace_.defaults.connections);
    edPacePerMinute->setValue(pace_.defaults.perMinute);
    grdDomainPace->setRowCount(0);
    for (const DomainPaceSettings& line : pace_.domains) {
        const int row = grdDomainPace->rowCount();
        grdDomainPace->insertRow(row);
        grdDomainPace->setItem(row, 0, new QTableWidgetItem(line.domain));
        grdDomainPace->setItem(row, 1, numberItem(line.connections));
        grdDomainPace->setItem(row, 2, numberItem(line.perMinute));
    }
    loading_ = false;
}

void DomainPaceEditor::addDomain() {
    loading_ = true;
    const int row = grdDomainPace->rowCount();
    grdDomainPace->insertRow(row);
    grdDomainPace->setItem(row, 0, new QTableWidgetItem);
    grdDomainPace->setItem(row, 1, numberItem(1));
    grdDomainPace->setItem(row, 2, numberItem(0));
    loading_ = false;
    grdDomainPace->setFocus();
    grdDomainPace->setCurrentCell(row, 0);
    grdDomainPace->editItem(grdDomainPace->item(row, 0));
}

void DomainPaceEditor::deleteDomain() {
    const int row = grdDomainPace->currentRow();
    if (row < 0) return;
    grdDomainPace->removeRow(row);
    store();
}

void DomainPaceEditor::store() {
    if (loading_) return;
    pace_.defaults.connections = edPaceConnections->value();
    pace_.defaults.perMinute = edPacePerMinute->value();
    pace_.domains.clear();
    QSet<QString> seen;
    for (int row = 0; row < grdDomainPace->rowCount(); ++row) {
        const QTableWidgetItem* name = grdDomainPace->item(row, 0);
        const QString domain = name ? name->text().trimmed().toLower() : QString();
        if (domain.isEmpty() || seen.contains(domain)) continue;
        seen.insert(domain);
        pace_.domains.push_back({domain, numberAt(grdDomainPace, row, 1), numberAt(grdDomainPace, row, 2)});
    }
}

}  // namespace tarnwick
