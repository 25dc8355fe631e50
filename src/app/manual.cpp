#include "app/manual.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "app/steps.h"

namespace tarnwick {

QStringList manualFolders() {
    QStringList folders;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(data).filePath(QStringLiteral("doc/tarnwick/manual"));
    const QDir exe(QCoreApplication::applicationDirPath());
    // cleanPath resolves the ".." as text: an executable in /usr/bin gives
    // /usr/share/doc/tarnwick/manual. That may repeat a data folder from the loop above, and
    // removeDuplicates then keeps the earlier entry.
    folders << QDir::cleanPath(exe.filePath(QStringLiteral("../share/doc/tarnwick/manual")));
    folders << exe.filePath(QStringLiteral("manual"));
    folders.removeDuplicates();
    return folders;
}

QString findManual(const QStringList& folders) {
    for (const QString& folder : folders)
        if (QFile::exists(QDir(folder).filePath(QStringLiteral("index.html")))) return folder;
    return QString();
}

QString manualForLanguage(const QString& manual, const QString& language) {
    if (manual.isEmpty() || language.isEmpty() || language == QStringLiteral("ru")) return manual;
    QStringList candidates{language};
    const QString base = language.section(QLatin1Char('_'), 0, 0);
    if (base != language) candidates << base;
    // A language the program speaks but the manual does not: English reads
    // for more people than the Russian original.
    candidates << QStringLiteral("en");
    const QDir dir(manual);
    for (const QString& candidate : candidates)
        if (QFile::exists(dir.filePath(candidate + QStringLiteral("/index.html")))) return dir.filePath(candidate);
    return manual;
}

QString manualPageForStep(int step) {
    const StepInfo* info = stepOfPage(step);
    return QString::fromLatin1(info != nullptr ? info->manualPage : "index.html");
}

QString manualPageForDialog(const QString& objectName) {
    struct Entry {
        const char* dialog;
        const char* page;
    };
    static constexpr Entry kPages[] = {
        {"frmImport", "dialog-import.html"},         {"frmFilter", "dialog-filter.html"},
        {"frmEditList", "dialog-filter.html"},       {"frmSMTPSettings", "dialog-smtp-server.html"},
        {"frmSchedule", "dialog-schedule.html"},     {"frmMailCheckerSettings", "dialog-check-method.html"},
        {"frmDbSettings", "dialog-database.html"},   {"frmDbPassword", "dialog-database.html"},
        {"frmFieldSelection", "dialog-columns.html"},
        {"frmSheet", "dialog-import.html"},          {"frmServerPassword", "dialog-smtp-server.html"},
        {"frmSpamCheck", "message.html#spam"},       {"frmContactFile", "message.html#contact-file"},
        {"frmDomainCheck", "settings.html#domain-check"}, {"frmStartCheck", "mailing.html"},
        {"frmResume", "mailing.html"},
    };
    for (const Entry& entry : kPages)
        if (objectName == QLatin1String(entry.dialog)) return QString::fromLatin1(entry.page);
    return QStringLiteral("index.html");
}

}  // namespace tarnwick
