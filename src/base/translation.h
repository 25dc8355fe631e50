// Translation of the operator-visible texts through gettext catalogues.
// The Russian texts are the message ids; without a catalogue they stay Russian.
#pragma once

#include <QString>

namespace tarnwick {

inline constexpr const char* kTextDomain = "tarnwick";

// Binds the text domain to catalogueDir (<dir>/<lang>/LC_MESSAGES/tarnwick.mo)
// and selects the language. An empty catalogueDir means the first folder of
// catalogueFolders() (base/catalogue_folders.h) that holds the language.
void setupTranslation(const QString& catalogueDir = QString(), const QString& language = "en");

// The translation of text in the current catalogue, or text itself.
QString translate(const QString& text);

}  // namespace tarnwick
