/*
 * Computes a luminance for each colour and divides the lighter by the darker, so argument order
 * does not matter; alpha is ignored.
 */
#include "ui/common/contrast.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// WCAG relative luminance.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace tarnwick
