// The command line: what each option gives, and that --help and --version
// are answered by the real program without any display.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/command_line.h"
#include "base/data_folder.h"

namespace tarnwick {
namespace {

using Action = CommandLine::Action;

// Each row is parsed with a program name put in front, as a real argument list has. The rows cover
// both spellings of an option, foreign Qt options, an unknown option, a stray word, and a missing
// or blank folder.
TEST(CommandLine, OptionsGiveTheirActions) {
    struct Case { QStringList args; Action action; const char* inOutput; };
    const Case cases[] = {
        {{}, Action::Run, ""},
        {{"--help"}, Action::Help, "--data-dir"},
        {{"-h"}, Action::Help, "--version"},
        {{"--version"}, Action::Version, "tarnwick " TARNWICK_VERSION},
        {{"-v"}, Action::Version, "tarnwick " TARNWICK_VERSION},
        // Qt's own options are left for the application object.
        {{"-platform", "offscreen", "-style", "fusion"}, Action::Run, ""},
        {{"--bogus"}, Action::Error, "bogus"},
        {{"stray"}, Action::Error, "stray"},
        {{"--data-dir"}, Action::Error, "data-dir"},
        {{"--data-dir", " "}, Action::Error, ""},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(QStringList{"tarnwick"} + c.args);
        EXPECT_EQ(line.action, c.action) << c.args.join(' ').toStdString();
        // contains() is true for an empty string, so rows with "" check the action alone.
        EXPECT_TRUE(line.output.contains(QString::fromUtf8(c.inOutput))) << line.output.toStdString();
        // No row names a usable folder, so even the failed --data-dir rows must leave this empty.
        EXPECT_TRUE(line.dataDir.isEmpty());
    }
    // Help never shows Qt's hidden options.
    EXPECT_FALSE(parseCommandLine({"tarnwick", "--help"}).output.contains("platform"));
}

// Covers the separate and the "=" spelling. "some/where/../here" is resolved against the current
// folder and cleaned to "some/here", and the trailing slash of "/tmp/x/" is dropped.
TEST(CommandLine, DataDirIsMadeAbsolute) {
    const CommandLine relative = parseCommandLine({"tarnwick", "--data-dir", "some/where/../here"});
    EXPECT_EQ(relative.action, Action::Run);
    EXPECT_EQ(relative.dataDir, QDir::current().absoluteFilePath("some/here"));
    EXPECT_EQ(parseCommandLine({"tarnwick", "--data-dir=/tmp/x/"}).dataDir, QString("/tmp/x"));

    // The data folder then holds the settings, the database and the rest.
    const QString usual = dataFolderPath();
    setDataFolderOverride("/tmp/other/data");
    EXPECT_EQ(dataFolderPath(), QString("/tmp/other/data/"));
    EXPECT_EQ(databaseFilePath(), QString("/tmp/other/data/Tarnwick.db"));
    // The override is process-wide, so it is cleared with an empty string before the test ends;
    // other tests would otherwise work in /tmp/other/data. The check after it shows that the usual
    // folder is back.
    setDataFolderOverride(QString());
    EXPECT_EQ(dataFolderPath(), usual);
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
    // No display of any kind: creating the application object would abort.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: a test run set to "offscreen" would pass it on to the child,
    // which could then create its application object without a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    struct Case { QStringList args; int exitCode; const char* stdoutHas; const char* stderrHas; };
    // Answers go to standard output with code 0, a bad option goes to standard error with code 1.
    // An empty expected text matches any output.
    const Case cases[] = {
        {{"--version"}, 0, "tarnwick " TARNWICK_VERSION "\n", ""},
        {{"--help"}, 0, "--data-dir", ""},
        {{"--no-such-option"}, 1, "", "no-such-option"},
    };
    for (const Case& c : cases) {
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TARNWICK_EXE), c.args);
        // Fatal, since exit code and output mean nothing for a program that did not start or is
        // still running; the limit is two minutes.
        ASSERT_TRUE(program.waitForFinished(120000)) << c.args.join(' ').toStdString();
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // An abort is reported as CrashExit, which the exit code alone would not reliably show.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(program.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.stdoutHas))) << out.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.stderrHas))) << err.toStdString();
    }
}

}  // namespace
}  // namespace tarnwick
