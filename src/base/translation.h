// Translation of the operator-visible texts through gettext catalogues.
// The Russian texts are the message ids; without a catalogue they stay Russian.
#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

inline constexpr const char* kTextDomain = "tarnwick";

// The desktop's locale variables as gettext reads them for messages.
struct LocaleVariables {
    QString language;     // LANGUAGE: a list such as "de:en"
    QString all;          // LC_ALL
    QString messages;     // LC_MESSAGES
    QString lang;         // LANG
};

// The variables of this process; LANGUAGE as the desktop gave it, before
// setupTranslation() set its own.
LocaleVariables desktopLocaleVariables();

// The language of the operator texts. The entries of LANGUAGE in order, else
// the first of LC_ALL, LC_MESSAGES and LANG that is set: Russian ("ru") is the
// texts as written; a language with a catalogue (hasCatalogue("pt_BR"), then
// "pt") is that language; any other named language is "en". Nothing named, or
// the C/POSIX locale, leaves the texts Russian.
QString chooseLanguage(const LocaleVariables& variables, const std::function<bool(const QString&)>& hasCatalogue);

// chooseLanguage() over this process's variables and the installed catalogues.
QString desktopLanguage();

// Binds the text domain to catalogueDir (<dir>/<lang>/LC_MESSAGES/tarnwick.mo)
// and selects the language; an empty language is desktopLanguage(). An empty
// catalogueDir means the first folder of catalogueFolders()
// (base/catalogue_folders.h) that holds the language. Once the application
// object exists, Qt's own translations (standard buttons, context menus, file
// dialogs) for the language are installed too, replacing earlier ones.
void setupTranslation(const QString& catalogueDir = QString(), const QString& language = QString());

// The language the last setupTranslation() selected ("ru" before any).
QString currentLanguage();

// The translation of text in the current catalogue, or text itself.
QString translate(const QString& text);

}  // namespace tarnwick
