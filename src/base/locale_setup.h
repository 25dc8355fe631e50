// Process-wide locale for text operations, set once before any window exists.
#pragma once

namespace tarnwick {

// Makes Russian the default locale for dates, numbers and comparisons. Qt
// never follows later changes of the desktop's regional settings.
void setupLocale();

}  // namespace tarnwick
