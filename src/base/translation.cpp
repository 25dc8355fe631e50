#include "base/translation.h"

#include "base/catalogue_folders.h"

#include <libintl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick {

namespace {

// Before the application object exists (the command line is answered first)
// Qt cannot tell the executable's folder; the kernel can.
QDir executableFolder() {
    return QDir(QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath()
                                                        : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

}  // namespace

QStringList catalogueFolders() {
    QStringList folders;
    const QDir exe = executableFolder();
    // A program in its build folder speaks its own texts, not those of an
    // older installed copy.
    const QString beside = exe.filePath(QStringLiteral("Languages"));
    if (QFileInfo(beside).isDir()) folders << beside;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(data).filePath(QStringLiteral("locale"));
    // An installation under a prefix that the data folders do not name (/opt, a test root).
    folders << QDir::cleanPath(exe.filePath(QStringLiteral("../share/locale")));
    folders << beside;
    folders.removeDuplicates();
    return folders;
}

QString findCatalogueDir(const QString& language) {
    const QStringList folders = catalogueFolders();
    const QString file = language + QStringLiteral("/LC_MESSAGES/") + QString::fromLatin1(kTextDomain) + QStringLiteral(".mo");
    for (const QString& folder : folders)
        if (QFile::exists(QDir(folder).filePath(file))) return folder;
    return executableFolder().filePath(QStringLiteral("Languages"));
}

namespace {

std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}
// LANGUAGE as the desktop set it: setupTranslation() overwrites the variable
// with ownLanguageValue. A value other than that was set by someone else since.
bool desktopLanguageSaved = false;
QString desktopLanguageVariable;
QString ownLanguageValue;
QString selectedLanguage = QStringLiteral("ru");
std::vector<std::unique_ptr<QTranslator>> qtTranslators;

// "ru_RU.UTF-8@latin" -> "ru_RU"; the C locale and its variants -> "".
QString localeLanguage(const QString& locale) {
    QString name = locale.trimmed();
    name = name.left(name.indexOf(QLatin1Char('@')) < 0 ? name.size() : name.indexOf(QLatin1Char('@')));
    name = name.left(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    if (name == QLatin1String("C") || name == QLatin1String("POSIX")) return {};
    return name;
}

QString baseLanguage(const QString& language) {
    const qsizetype cut = language.indexOf(QLatin1Char('_'));
    return cut < 0 ? language : language.left(cut);
}

// The catalogue name for a language, or "" when there is none.
QString catalogueFor(const QString& language, const std::function<bool(const QString&)>& hasCatalogue) {
    if (language.isEmpty()) return {};
    if (hasCatalogue(language)) return language;
    const QString base = baseLanguage(language);
    if (base != language && hasCatalogue(base)) return base;
    return {};
}

void installQtTranslations(const QString& language) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;  // again once the application object exists
    for (const auto& translator : qtTranslators) QCoreApplication::removeTranslator(translator.get());
    qtTranslators.clear();
    // Qt speaks English by itself.
    if (language.isEmpty() || baseLanguage(language) == QLatin1String("en")) return;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale locale(language);
    // "qt" pulls in Qt's base modules; the HTML views' context menus come apart.
    for (const char* name : {"qt", "qtwebengine"}) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(locale, QString::fromLatin1(name), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator.get())) {
            qtTranslators.push_back(std::move(translator));
        }
    }
}

}  // namespace

LocaleVariables desktopLocaleVariables() {
    LocaleVariables variables;
    {
        std::lock_guard lock(stateMutex());
        const QString current = qEnvironmentVariable("LANGUAGE");
        variables.language = desktopLanguageSaved && current == ownLanguageValue ? desktopLanguageVariable : current;
    }
    variables.all = qEnvironmentVariable("LC_ALL");
    variables.messages = qEnvironmentVariable("LC_MESSAGES");
    variables.lang = qEnvironmentVariable("LANG");
    return variables;
}

QString chooseLanguage(const LocaleVariables& variables, const std::function<bool(const QString&)>& hasCatalogue) {
    bool named = false;
    for (const QString& entry : variables.language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString language = localeLanguage(entry);
        if (language.isEmpty()) continue;
        named = true;
        if (baseLanguage(language) == QLatin1String("ru")) return QStringLiteral("ru");
        if (const QString catalogue = catalogueFor(language, hasCatalogue); !catalogue.isEmpty()) return catalogue;
    }
    if (named) return QStringLiteral("en");
    for (const QString* locale : {&variables.all, &variables.messages, &variables.lang}) {
        if (locale->trimmed().isEmpty()) continue;
        const QString language = localeLanguage(*locale);
        // The C locale names no language: the texts stay as written.
        if (language.isEmpty() || baseLanguage(language) == QLatin1String("ru")) return QStringLiteral("ru");
        const QString catalogue = catalogueFor(language, hasCatalogue);
        return catalogue.isEmpty() ? QStringLiteral("en") : catalogue;
    }
    return QStringLiteral("ru");
}

namespace {

QString languageFor(const QStringList& folders) {
    const QString file = QStringLiteral("/LC_MESSAGES/") + QString::fromLatin1(kTextDomain) + QStringLiteral(".mo");
    return chooseLanguage(desktopLocaleVariables(), [&](const QString& language) {
        for (const QString& folder : folders)
            if (QFile::exists(QDir(folder).filePath(language + file))) return true;
        return false;
    });
}

}  // namespace

QString desktopLanguage() { return languageFor(catalogueFolders()); }

QString currentLanguage() {
    std::lock_guard lock(stateMutex());
    return selectedLanguage;
}

void setupTranslation(const QString& catalogueDir, const QString& requested) {
    // With a folder given, the desktop's language is looked for there alone.
    const QString language = !requested.isEmpty()      ? requested
                             : catalogueDir.isEmpty() ? desktopLanguage()
                                                      : languageFor({catalogueDir});
    QString dir = catalogueDir;
    if (dir.isEmpty()) dir = findCatalogueDir(language);
    // gettext ignores the language list while messages run in the "C" locale;
    // the UTF-8 variant of it has no such exception and exists everywhere.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    {
        std::lock_guard lock(stateMutex());
        const QString current = qEnvironmentVariable("LANGUAGE");
        if (!desktopLanguageSaved || current != ownLanguageValue) desktopLanguageVariable = current;
        desktopLanguageSaved = true;
        ownLanguageValue = language;
        selectedLanguage = language;
    }
    ::setenv("LANGUAGE", language.toUtf8().constData(), 1);
    ::bindtextdomain(kTextDomain, QFile::encodeName(dir).constData());
    ::bind_textdomain_codeset(kTextDomain, "UTF-8");
    ::textdomain(kTextDomain);  // also drops gettext's cache of earlier answers
    installQtTranslations(language);
}

QString translate(const QString& text) {
    if (text.isEmpty()) return text;
    const QByteArray id = text.toUtf8();
    const char* found = ::dgettext(kTextDomain, id.constData());
    if (found == id.constData()) return text;
    return QString::fromUtf8(found);
}

}  // namespace tarnwick
