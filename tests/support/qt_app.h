// Include once in a test program whose tests need a QApplication (widgets,
// the offscreen platform). The application lives for the whole program and is
// intentionally never destroyed: Qt must not be torn down during static
// destruction after main() returns.
#pragma once

#include <QApplication>

#include "support/test_support.h"

namespace testsupport {

inline const bool kQtApplicationRegistered = registerBeforeTests([](int& argc, char** argv) {
    if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
});

}  // namespace testsupport
