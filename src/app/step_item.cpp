/*
 * A label that behaves like a link: it reports left clicks and pointer entry and exit, and draws
 * its accelerator underlined. The signals carry the item itself, so one slot can serve many items.
 * The handlers emit before calling QLabel, so a slot must not delete the item directly.
 */
#include "app/step_item.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace tarnwick {

StepItem::StepItem(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

QChar StepItem::accelerator() const {
    const QString t = text();
    // Stops one short of the end, so a trailing "&" marks nothing. "A&&B &Cd" skips the pair and
    // gives 'c'.
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t.at(i) != '&') continue;
        if (t.at(i + 1) == '&') {
            ++i;  // "&&" is a literal ampersand
            continue;
        }
        return t.at(i + 1).toLower();
    }
    return QChar();
}

void StepItem::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing the button outside the item cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked(this);
    QLabel::mouseReleaseEvent(event);
}

void StepItem::enterEvent(QEnterEvent* event) {
    emit hovered(this, true);
    QLabel::enterEvent(event);
}

void StepItem::leaveEvent(QEvent* event) {
    emit hovered(this, false);
    QLabel::leaveEvent(event);
}

void StepItem::paintEvent(QPaintEvent* event) {
    if (text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // A label without buddy would show "&" literally; the step items show the
    // accelerator underlined like a menu does.
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextShowMnemonic, palette(),
                          isEnabled(), text(), foregroundRole());
}

}  // namespace tarnwick
