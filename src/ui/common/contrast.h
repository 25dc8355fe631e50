// How well one colour reads on another: the WCAG contrast ratio, 1 (the same)
// to 21 (black on white). Text wants 4.5 at least.
#pragma once

#include <QColor>

namespace tarnwick {

double contrastRatio(const QColor& a, const QColor& b);

}  // namespace tarnwick
