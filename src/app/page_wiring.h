// The one place that builds the step pages and wires them to each other.
#pragma once

namespace tarnwick {

class AppContext;
class MainWindow;

// Adds every step page to the window in page-index order.
void wirePages(MainWindow& window, AppContext& context);

}  // namespace tarnwick
