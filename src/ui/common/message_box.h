// showMessageBox: the one modal message box of the application, with the
// desktop message-box codes that the callers pass and get back.
#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

// Buttons.
inline constexpr int kMbOk = 0;
inline constexpr int kMbOkCancel = 1;
inline constexpr int kMbYesNo = 4;
// The second button (No) is the default one.
inline constexpr int kMbDefButton2 = 256;
// Icons.
inline constexpr int kMbIconError = 16;
inline constexpr int kMbIconQuestion = 32;
inline constexpr int kMbIconWarning = 48;
inline constexpr int kMbIconInformation = 64;
// Results.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows text under caption, modal to the active window; flags = buttons + icon.
// Returns the result code. Caption and text are shown as given (callers
// translate them).
int showMessageBox(const QString& text, const QString& caption, int flags);

// Replaces the box for tests: the hook answers instead of a modal box.
// Returns the previous hook; pass an empty function to restore the real box.
using MessageBoxHook = std::function<int(const QString& text, const QString& caption, int flags)>;
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

}  // namespace tarnwick
