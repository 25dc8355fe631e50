// tarnwick-send's set-up of a data folder without a display: contacts
// imported into a group and the message to mail stored, through the same
// import and the same settings keys as the window's, so the next run of the
// command (or the window) finds them.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

namespace tarnwick {

struct SetupOptions {
    QString importFile;         // --import
    bool replace = false;       // --replace: the group's contacts and columns are replaced
    QString encoding;           // --encoding, as typed; empty: guessed
    QString separator;          // --separator, as typed; empty: guessed
    QString messageFile;        // --set-message: .html or .txt
    std::optional<QString> subject;  // --subject; unset: the stored subject stays
    QStringList attachments;    // --attach (repeated): the message's files

    bool any() const { return !importFile.isEmpty() || !messageFile.isEmpty(); }
    // An option that only means something beside --import or --set-message.
    bool givenAlone() const {
        return replace || !encoding.isEmpty() || !separator.isEmpty() || subject || !attachments.isEmpty();
    }
};

// Takes `arg` when it is one of the set-up options; `take` gives its value
// (and may record that it is missing). False for any other argument.
bool parseSetupOption(const QString& arg, bool hasInline, const std::function<QString()>& take,
                      SetupOptions& setup);

// Why the set-up options cannot be used as given (translated); empty when
// they can. `others`: an option of mailing, report or bounces came as well.
QString setupOptionsError(const SetupOptions& setup, const QString& group, bool others);

// The usage lines of the set-up options (translated).
QString setupUsage();

// Imports into the group (made when it does not exist yet) and stores the
// message, in that order; a file that cannot be read changes nothing. Returns
// the command's exit code.
int runSetup(const SetupOptions& setup, const QString& group, std::FILE* out, std::FILE* err);

}  // namespace tarnwick
