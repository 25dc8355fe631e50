/*
 * Turns a caught exception into text: dynamic_cast picks out an AppError's own QString, and typeid
 * on the reference names the object's actual class, demangled into a malloc buffer that the
 * unique_ptr frees.
 */
#include "base/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tarnwick {

QString exceptionMessage(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppError*>(&error)) return app->message();
    return QString::fromUtf8(error.what());
}

QString exceptionClassName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

}  // namespace tarnwick
