// The pace per recipient domain on the Settings step: at most so many
// sessions at once and messages a minute for every domain, and a line per
// domain that has a pace of its own. Edits go into the settings at once.
#pragma once
#include <QWidget>

class QPushButton;
class QSpinBox;
class QTableWidget;

namespace tarnwick {

struct PaceState;

class DomainPaceEditor : public QWidget {
    Q_OBJECT
public:
    DomainPaceEditor(PaceState& pace, QWidget* parent = nullptr);

    // The fields show the settings again.
    void load();
    // A new line for a domain, its name being edited.
    void addDomain();
    void deleteDomain();

private:
    // The table's lines into the settings: names trimmed in lower case, lines
    // without a name or repeating an earlier name left out.
    void store();

    PaceState& pace_;
    bool loading_ = false;
    QSpinBox* edPaceConnections = nullptr;
    QSpinBox* edPacePerMinute = nullptr;
    QTableWidget* grdDomainPace = nullptr;
    QPushButton* btnDomainPaceAppend = nullptr;
    QPushButton* btnDomainPaceDelete = nullptr;
};

}  // namespace tarnwick
