// The send window on the Settings step: the hours a message may leave, the
// working-days switch, and whose clock counts (the desktop's, or the
// contact's zone from a column with a fallback). Edits go into the settings
// at once.
#pragma once
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimeEdit;

namespace tarnwick {

class CurrentGroup;
struct SendWindowSettings;

class SendWindowEditor : public QWidget {
    Q_OBJECT
public:
    SendWindowEditor(SendWindowSettings& window, const CurrentGroup& group, QWidget* parent = nullptr);

    // The fields show the settings again (the column list from the current group).
    void load();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void store();
    void fillColumns();
    void updateEnabled();
    void updateFallbackCheck();

    SendWindowSettings& window_;
    const CurrentGroup& group_;
    bool loading_ = false;
    QCheckBox* cbSendWindow = nullptr;
    QTimeEdit* edSendWindowFrom = nullptr;
    QTimeEdit* edSendWindowTo = nullptr;
    QCheckBox* cbSendWindowWorkingDays = nullptr;
    QCheckBox* cbSendWindowContactZone = nullptr;
    QComboBox* cbSendWindowZoneColumn = nullptr;
    QLineEdit* edSendWindowFallbackZone = nullptr;
    QLabel* lblSendWindowFallbackCheck = nullptr;
};

}  // namespace tarnwick
