// The three ways the message editor holds the body.
#pragma once

namespace tarnwick {

enum class EditorMode { PlainText = 0, Formatted = 1, HtmlSource = 2 };

}  // namespace tarnwick
