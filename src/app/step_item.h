// One item of the step panel: the text label of a step or its icon. Both
// carry the step's tag (the page index; -1 for Help) and report clicks and
// pointer entry/exit to the main window.
#pragma once

#include <QLabel>

namespace tarnwick {

class StepItem : public QLabel {
    Q_OBJECT
public:
    explicit StepItem(QWidget* parent = nullptr);

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // The lower-cased character after the first single "&" of the text;
    // a null character when the text has no accelerator.
    QChar accelerator() const;

signals:
    void clicked(tarnwick::StepItem* item);
    void hovered(tarnwick::StepItem* item, bool entered);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int tag_ = 0;
};

}  // namespace tarnwick
