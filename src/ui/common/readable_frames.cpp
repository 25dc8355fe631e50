/*
 * Wraps the application's Fusion style in a proxy that lets Fusion paint first and then covers a
 * faint line edit frame with a clearer one. The choice is made at each paint from the option's
 * palette, so a changed palette needs no second install.
 */
#include "ui/common/readable_frames.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include "ui/common/contrast.h"

namespace tarnwick {

namespace {

// Below this the frame cannot be told from the field.
constexpr double kFaintFrame = 1.5;

class ReadableFrames : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // A focused field keeps the frame Fusion has just drawn for it.
        if (element != PE_FrameLineEdit || (option->state & State_HasFocus)) return;
        const QPalette& palette = option->palette;
        const QColor field = palette.color(QPalette::Base);
        // Fusion's outline: the window colour, 40 % darker.
        if (contrastRatio(palette.color(QPalette::Window).darker(140), field) >= kFaintFrame) return;
        const QColor text = palette.color(QPalette::Text);
        // Each channel goes 40 % of the way from field to text: field 0.1 and text 0.9 give 0.42.
        const QColor frame = QColor::fromRgbF(field.redF() + (text.redF() - field.redF()) * 0.4f,
                                              field.greenF() + (text.greenF() - field.greenF()) * 0.4f,
                                              field.blueF() + (text.blueF() - field.blueF()) * 0.4f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // The half-pixel shift, with the rectangle one pixel smaller, puts the thin line on whole
        // pixels inside the widget.
        painter->translate(0.5, 0.5);  // as Fusion draws it
        painter->setPen(frame);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(option->rect.adjusted(0, 0, -1, -1), 2, 2);
        painter->restore();
    }
};

}  // namespace

void installReadableFrames() {
    static bool installed = false;
    if (installed || qApp == nullptr) return;
    // Set before the style check, so a first call under another style also uses up the one
    // attempt; a call without an application does not.
    installed = true;
    QStyle* current = QApplication::style();
    if (current == nullptr || current->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) return;
    // The proxy takes a style of its own; the application's goes with the swap.
    QApplication::setStyle(new ReadableFrames(QStringLiteral("Fusion")));
}

}  // namespace tarnwick
