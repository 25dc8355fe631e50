/*
 * Paints the formatting toolbar's pictures in code. toolbarIcon compares the command name with the
 * known ones, draws the matching shapes on a transparent pixmap and wraps it in an icon. The
 * helpers draw shapes that several commands share; apart from letter, which sets its own pen, they
 * use the pen the caller has set. Palette colours are read at the time of the call, so an icon
 * made earlier keeps its old colours after a theme change.
 */
#include "ui/compose/toolbar_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPainterPath>
#include <QPixmap>

namespace tarnwick {

namespace {

// Edge of the square picture in pixels. The coordinates below are written for 16, so changing this
// value alone does not scale the drawings.
constexpr int kSize = 16;

// Draws text rows 3 pixels apart, each entry giving a row's start and end x. Four rows from the
// default top lie at y = 3, 6, 9 and 12. The array carries no length, so `count` must not exceed
// its entries.
void lines(QPainter& p, const int (*widths)[2], int count, int top = 3) {
    for (int i = 0; i < count; ++i) p.drawLine(widths[i][0], top + i * 3, widths[i][1], top + i * 3);
}

// Leaves its font and pen set on the painter, so anything drawn afterwards would use them.
void letter(QPainter& p, const QString& text, bool bold, bool italic, bool underline, const QColor& color) {
    QFont f = QGuiApplication::font();
    f.setPixelSize(13);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    p.setFont(f);
    p.setPen(color);
    p.drawText(QRect(0, 0, kSize, kSize - 1), Qt::AlignCenter, text);
}

// The sheet is filled, so it hides what lies beneath it. The brush is cleared at the end, and
// shapes drawn next are outlines unless they set their own.
void drawSheet(QPainter& p, int x, int y, int w, int h) {
    p.setBrush(QGuiApplication::palette().color(QPalette::Base));
    p.drawRect(x, y, w, h);
    p.setBrush(Qt::NoBrush);
}

// The two directions mirror each other about x = 8: the curve starts at x = 13 or 3 and the tip
// lies at x = 3 or 13.
void arrow(QPainter& p, bool left) {
    QPainterPath path;
    if (left) {
        path.moveTo(13, 12);
        path.cubicTo(13, 5, 8, 4, 4, 7);
    } else {
        path.moveTo(3, 12);
        path.cubicTo(3, 5, 8, 4, 12, 7);
    }
    p.drawPath(path);
    const QPoint tip = left ? QPoint(3, 8) : QPoint(13, 8);
    // Turns the barbs back towards the curve: from the left tip (3, 8) they end at (4, 4) and (7,
    // 9), from the right tip (13, 8) at (12, 4) and (9, 9).
    const int d = left ? 1 : -1;
    p.drawLine(tip, tip + QPoint(d * 1, -4));
    p.drawLine(tip, tip + QPoint(d * 4, 1));
}

}  // namespace

QIcon toolbarIcon(const QString& command) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in the theme's button text colour, so the glyphs read on dark toolbars.
    const QColor ink = QGuiApplication::palette().color(QPalette::ButtonText);
    p.setPen(QPen(ink, 1.2));
    // Start and end x of the text rows. The left table shares its start, the right one its end,
    // and the pairs in the centre table add up to 16, which centres them on x = 8.
    static const int kLeft[][2] = {{2, 14}, {2, 10}, {2, 13}, {2, 9}};
    static const int kCenter[][2] = {{2, 14}, {4, 12}, {3, 13}, {5, 11}};
    static const int kRight[][2] = {{2, 14}, {6, 14}, {3, 14}, {7, 14}};
    // Starts at x = 6 to leave room for the numbers or dots of a list.
    static const int kItems[][2] = {{6, 14}, {6, 14}, {6, 14}};

    if (command == QLatin1String("EditCutCmd")) {
        p.drawEllipse(QPointF(5, 12), 2.2, 2.2);
        p.drawEllipse(QPointF(11, 12), 2.2, 2.2);
        p.drawLine(6, 10, 11, 2);
        p.drawLine(10, 10, 5, 2);
    } else if (command == QLatin1String("EditCopyCmd")) {
        // The back sheet goes first so that the front one overlaps it.
        drawSheet(p, 2, 2, 8, 10);
        drawSheet(p, 6, 5, 8, 10);
    } else if (command == QLatin1String("EditPasteCmd")) {
        p.setBrush(QColor(0xc8, 0xa0, 0x60));
        p.drawRect(2, 3, 10, 12);
        p.setBrush(Qt::NoBrush);
        drawSheet(p, 7, 6, 7, 9);
        p.drawRect(5, 1, 4, 3);
    } else if (command == QLatin1String("EditUndoCmd")) {
        p.setPen(QPen(QColor(0x20, 0x50, 0xa0), 1.6));
        arrow(p, true);
    } else if (command == QLatin1String("EditRedoCmd")) {
        p.setPen(QPen(QColor(0x20, 0x50, 0xa0), 1.6));
        arrow(p, false);
    } else if (command == QLatin1String("FormatBoldCmd")) {
        letter(p, QStringLiteral("B"), true, false, false, ink);
    } else if (command == QLatin1String("FormatItalicCmd")) {
        letter(p, QStringLiteral("I"), false, true, false, ink);
    } else if (command == QLatin1String("FormatUnderlineCmd")) {
        letter(p, QStringLiteral("U"), false, false, true, ink);
    } else if (command == QLatin1String("FormatForeColorCmd")) {
        // The colour bar is painted before the shift, so the letter alone moves up 2 pixels to
        // make room for it.
        p.fillRect(2, 12, 12, 3, QColor(0xe0, 0, 0));
        p.translate(0, -2);
        letter(p, QStringLiteral("A"), true, false, false, ink);
    } else if (command == QLatin1String("FormatBackColorCmd")) {
        p.fillRect(1, 1, 14, 14, QColor(0xff, 0xee, 0x40));
        letter(p, QStringLiteral("A"), true, false, false, ink);
    } else if (command == QLatin1String("LinkCmd")) {
        p.setPen(QPen(QColor(0x20, 0x50, 0xa0), 1.6));
        p.drawRoundedRect(QRectF(1.5, 5.5, 8, 5), 2.5, 2.5);
        p.drawRoundedRect(QRectF(6.5, 5.5, 8, 5), 2.5, 2.5);
    } else if (command == QLatin1String("ImageCmd")) {
        p.setBrush(QColor(0xd8, 0xec, 0xff));
        p.drawRect(1, 2, 14, 12);
        p.setBrush(QColor(0x40, 0x90, 0x40));
        p.drawPolygon(QPolygon({QPoint(2, 13), QPoint(6, 7), QPoint(9, 11), QPoint(11, 9), QPoint(14, 13)}));
        p.setBrush(QColor(0xf0, 0xc0, 0x20));
        p.drawEllipse(QPointF(11, 5.5), 1.6, 1.6);
    } else if (command == QLatin1String("AlignLeftCmd")) {
        lines(p, kLeft, 4);
    } else if (command == QLatin1String("AlignCenterCmd")) {
        lines(p, kCenter, 4);
    } else if (command == QLatin1String("AlignRightCmd")) {
        lines(p, kRight, 4);
    } else if (command == QLatin1String("OrderedListCmd") || command == QLatin1String("UnorderedListCmd")) {
        // The rows lie at y = 4, 7 and 10. The number boxes are 6 high and start at 1, 4 and 7, so
        // they centre on the same heights, as do the dots.
        lines(p, kItems, 3, 4);
        if (command == QLatin1String("OrderedListCmd")) {
            QFont f = QGuiApplication::font();
            f.setPixelSize(5);
            p.setFont(f);
            for (int i = 0; i < 3; ++i) p.drawText(QRect(0, 1 + i * 3, 5, 6), Qt::AlignCenter, QString::number(i + 1));
        } else {
            p.setBrush(ink);
            for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(3, 4 + i * 3), 1, 1);
        }
    } else if (command == QLatin1String("OutdentCmd") || command == QLatin1String("IndentCmd")) {
        // The two middle rows start at x = 8, which leaves a gap for the arrow at y = 7.5, halfway
        // between them.
        static const int kText[][2] = {{2, 14}, {8, 14}, {8, 14}, {2, 14}};
        lines(p, kText, 4);
        p.setPen(QPen(QColor(0x20, 0x50, 0xa0), 1.4));
        // Both arrows share the shaft from x = 2 to 6; just the end that carries the head differs.
        if (command == QLatin1String("IndentCmd")) {
            p.drawLine(QPointF(2, 7.5), QPointF(6, 7.5));
            p.drawLine(QPointF(6, 7.5), QPointF(4, 5.5));
            p.drawLine(QPointF(6, 7.5), QPointF(4, 9.5));
        } else {
            p.drawLine(QPointF(2, 7.5), QPointF(6, 7.5));
            p.drawLine(QPointF(2, 7.5), QPointF(4, 5.5));
            p.drawLine(QPointF(2, 7.5), QPointF(4, 9.5));
        }
    } else {
        return {};
    }
    // Painting has to be finished before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

}  // namespace tarnwick
