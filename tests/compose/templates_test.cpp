/*
 * Runs SavedTemplates against a real SQLite contact database, with a recording editor in place of
 * the Message step. SetUp opens the database, makes its base tables and then builds the menu,
 * which reads them. The dialog callbacks take queued names from the fixture and log each prompt,
 * question and error, so a test can give a command and then compare the log, the editor's fields,
 * the menu and the stored row. Some cases change the Templates table directly, so that the menu
 * and the database differ.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <deque>
#include <memory>

#include "compose/templates.h"
#include "contacts/database.h"
#include "contacts/sqlite_db.h"

using namespace tarnwick;

namespace {

// The Message step, recorded.
class FakeEditor : public MessageContent {
public:
    QString subject() const override { return subject_; }
    void setSubject(const QString& s) override { subject_ = s; }
    EditorMode editorMode() const override { return mode; }
    void setEditorMode(EditorMode m) override { mode = m; }
    QString messageHtml() override { return html; }
    QString messageText() override { return text; }
    void setEditorHtml(const QString& h) override { html = h, ++htmlSets; }
    QStringList attachmentPaths() const override { return files; }
    void clearAttachments() override { files.clear(); }
    void addAttachment(const QString& path) override { files << path; }
    // What the step's widgets are told once a template is loaded.
    void loaded(bool found, bool hasAttachments) {
        // A load that found no row leaves panelShown as it was, while the focus count goes up
        // either way.
        if (found) panelShown = hasAttachments;
        ++focused;
    }

    QString subject_;
    EditorMode mode = EditorMode::Formatted;
    QString html;
    QString text;
    QStringList files;
    bool panelShown = true;
    int htmlSets = 0;
    int focused = 0;
};

class TemplatesTest : public testing::Test {
protected:
    void SetUp() override {
        database = std::make_unique<ContactDatabase>(
            QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).filePath(QStringLiteral("t.db")));
        ASSERT_TRUE(database->openDatabase());
        database->ensureBaseTables();
        TemplateDialogs dialogs;
        // An empty queue answers like a cancelled dialog. The question is logged before the queue
        // is looked at, so cancelled prompts show up in prompts too.
        dialogs.promptName = [this](const QString& question, const QString& text) -> std::optional<QString> {
            prompts << question + " | " + text;
            if (typed.empty()) return std::nullopt;
            const QString t = typed.front();
            typed.pop_front();
            return t;
        };
        dialogs.askYesNo = [this](const QString& text, const QString&) {
            questions << text;
            return answerYes;
        };
        dialogs.showError = [this](const QString& text, const QString& caption) { errors << caption + ": " + text; };
        dialogs.loaded = [this](bool found, bool hasAttachments) { editor.loaded(found, hasAttachments); };
        templates = std::make_unique<SavedTemplates>(db(), editor, dialogs);
        templates->buildTemplateMenu();
    }
    SqliteDb& db() { return database->db(); }

    // Replaces the queue instead of adding to it, so a name left over from an earlier save cannot
    // answer this prompt.
    bool save(const QString& name) {
        typed = {name};
        return templates->saveTemplate();
    }
    // A missing row gives an empty list, which callers can tell from a row holding NULLs: that one
    // still has four values.
    QVariantList row(const QString& name) {
        auto st = db().prepare("SELECT Subject, IsHTML, Template, Files FROM Templates WHERE Name = ?");
        st.bind(1, name);
        if (!st.step()) return {};
        return {st.value(0), st.value(1), st.value(2), st.value(3)};
    }

    // Members go in reverse order of declaration, so templates is destroyed before the editor and
    // the database it was built on.
    std::unique_ptr<ContactDatabase> database;
    FakeEditor editor;
    std::unique_ptr<SavedTemplates> templates;
    std::deque<QString> typed;
    QStringList prompts, questions, errors;
    bool answerYes = true;
};

TEST_F(TemplatesTest, SaveProposalFollowsCurrentNameThenSubject) {
    EXPECT_FALSE(templates->separatorVisible());
    EXPECT_FALSE(templates->editListVisible());
    EXPECT_FALSE(templates->saveTemplate());  // cancelled: nothing stored
    editor.subject_ = "Offer";
    EXPECT_FALSE(save("   "));              // blank: nothing stored
    ASSERT_TRUE(save("A&B"));
    // The first prompt had neither a current template nor a subject, so the stock name was
    // offered. The blank answer stored nothing, so the third prompt still offers the subject and
    // not a template name.
    EXPECT_EQ(prompts, (QStringList{"Название: | Новый шаблон", "Название: | Offer", "Название: | Offer"}));
    // The ampersand is taken out of the typed name: A&B becomes AB in the menu and as the current
    // name.
    EXPECT_EQ(templates->menuNames(), QStringList{"AB"});
    EXPECT_EQ(templates->currentTemplateName(), QStringLiteral("AB"));
    EXPECT_TRUE(templates->separatorVisible());
    ASSERT_TRUE(save("AB2"));
    EXPECT_EQ(prompts.last(), QStringLiteral("Название: | AB"));

    // Deleting the template last loaded or saved makes the subject the proposal again.
    ASSERT_TRUE(templates->deleteTemplate(1, "AB2"));
    EXPECT_EQ(templates->currentTemplateName(), QString());
    EXPECT_FALSE(templates->saveTemplate());
    EXPECT_EQ(prompts.last(), QStringLiteral("Название: | Offer"));
}

// A failing database is reported by the menu action, never taken for "no
// such template": every command throws and the menu stays as it was.
TEST_F(TemplatesTest, DatabaseFailuresReachTheCallerAndLeaveTheMenu) {
    ASSERT_TRUE(save("kept"));
    // The menu entry is made before the table goes, so each command below meets an SQL error
    // instead of an absent row.
    db().exec("DROP TABLE Templates");
    EXPECT_THROW(save("new"), DbError);
    EXPECT_THROW(templates->renameTemplate(0, "kept", "other"), DbError);
    EXPECT_THROW(templates->deleteTemplate(0, "kept"), DbError);
    EXPECT_THROW(templates->loadTemplate("kept"), DbError);
    EXPECT_EQ(templates->menuNames(), QStringList{"kept"});
}

TEST_F(TemplatesTest, StoresKindBodyAndAttachmentLines) {
    editor.subject_ = "Hi ((B))";
    editor.mode = EditorMode::PlainText;
    editor.text = "line 1\nline 2";
    editor.files = {"/tmp/a.pdf", "/tmp/b c.txt"};
    ASSERT_TRUE(save("plain"));
    // Line ends are stored as CR LF, though the editor's text had a bare LF. Each attachment path
    // ends in CR LF, the last one included.
    EXPECT_EQ(row("plain"), (QVariantList{"Hi ((B))", qint64(0), "line 1\r\nline 2", "/tmp/a.pdf\r\n/tmp/b c.txt\r\n"}));

    editor.mode = EditorMode::HtmlSource;
    editor.html = "<DIV><B>x</B></DIV>";
    editor.files.clear();
    ASSERT_TRUE(save("html"));
    const QVariantList html = row("html");
    EXPECT_EQ(html.mid(0, 3), (QVariantList{"Hi ((B))", qint64(1), "<DIV><B>x</B></DIV>"}));
    // No attachments is stored as NULL, not as an empty string.
    EXPECT_TRUE(html.at(3).isNull());
}

TEST_F(TemplatesTest, OverwriteAsksAndReplacesEverythingOrNothing) {
    editor.subject_ = "old";
    editor.mode = EditorMode::PlainText;
    editor.text = "old body";
    editor.files = {"/tmp/old"};
    ASSERT_TRUE(save("T"));

    editor.subject_ = "new";
    editor.mode = EditorMode::Formatted;
    editor.html = "<DIV>new</DIV>";
    editor.files.clear();
    answerYes = false;
    EXPECT_FALSE(save("T"));
    EXPECT_EQ(questions, QStringList{"Шаблон с таким именем уже существует. Переписать существующий шаблон?"});
    // Answering No must leave the old row as it was; the editor's subject already reads new by
    // now, so a write would show here.
    EXPECT_EQ(row("T").at(0), QVariant("old"));

    answerYes = true;
    ASSERT_TRUE(save("T"));
    const QVariantList replaced = row("T");
    EXPECT_EQ(replaced.mid(0, 3), (QVariantList{"new", qint64(1), "<DIV>new</DIV>"}));
    EXPECT_TRUE(replaced.at(3).isNull());  // the old attachment list is gone
    EXPECT_EQ(templates->menuNames(), QStringList{"T"});
}

TEST_F(TemplatesTest, LoadingSetsModeBodyAndAttachments) {
    // SQL string literals know no backslash escapes, so char(13, 10) supplies the CR LF that
    // separates body lines and ends each path.
    db().exec("INSERT INTO Templates (Name, Subject, IsHTML, Template, Files) VALUES "
              "('plain', 's1', 0, 'a' || char(13, 10) || 'b', '/x/1' || char(13, 10) || '/x/2' || char(13, 10)),"
              "('empty html', 's2', 1, '', NULL)");
    templates->buildTemplateMenu();
    ASSERT_EQ(templates->menuNames(), (QStringList{"empty html", "plain"}));
    editor.files = {"/previous"};

    templates->chooseTemplate(1);
    EXPECT_EQ(editor.subject_, QStringLiteral("s1"));
    EXPECT_EQ(editor.mode, EditorMode::PlainText);
    // Each stored plain-text line comes back as its own DIV, joined by CR LF.
    EXPECT_EQ(editor.html, QStringLiteral("<DIV>a</DIV>\r\n<DIV>b</DIV>"));
    EXPECT_EQ(editor.files, (QStringList{"/x/1", "/x/2"}));
    EXPECT_TRUE(editor.panelShown);
    EXPECT_EQ(templates->currentTemplateName(), QStringLiteral("plain"));

    // The ampersand is stripped before the lookup, so this finds the row named empty html.
    templates->loadTemplate("&empty html");
    EXPECT_EQ(editor.mode, EditorMode::Formatted);
    EXPECT_EQ(editor.html, QStringLiteral("<DIV></DIV>"));
    EXPECT_TRUE(editor.files.isEmpty());
    EXPECT_FALSE(editor.panelShown);
    EXPECT_EQ(editor.focused, 2);

    // Gone behind the menu: empty subject and body, mode and attachments stay.
    editor.files = {"/kept"};
    db().exec("DELETE FROM Templates WHERE Name = 'plain'");
    // The menu was not rebuilt, so entry 1 still stands for the deleted plain.
    templates->chooseTemplate(1);
    EXPECT_EQ(editor.subject_, QString());
    EXPECT_EQ(editor.html, QStringLiteral("<DIV></DIV>"));
    EXPECT_EQ(editor.mode, EditorMode::Formatted);
    EXPECT_EQ(editor.files, QStringList{"/kept"});
    EXPECT_EQ(templates->currentTemplateName(), QString());
}

TEST_F(TemplatesTest, MenuOrderRenameAndDelete) {
    for (const char* name : {"b", "a"}) ASSERT_TRUE(save(name));
    EXPECT_EQ(templates->menuNames(), (QStringList{"b", "a"}));  // saved during the run: at the end
    templates->buildTemplateMenu();
    EXPECT_EQ(templates->menuNames(), (QStringList{"a", "b"}));  // after a restart: name order
    EXPECT_EQ(SavedTemplates::editListLabel(), QStringLiteral("Список шаблонов"));

    // A template's own name counts as taken too: renaming a to a is refused just like renaming it
    // to b.
    for (const char* taken : {"a", "b"}) {
        errors.clear();
        EXPECT_FALSE(templates->renameTemplate(0, "a", taken));
        EXPECT_EQ(errors, QStringList{"Ошибка: Все шаблоны должны иметь разные имена."});
    }
    EXPECT_FALSE(templates->renameTemplate(0, "A", "c"));  // names compare with letter case
    // Without its ampersand the name is empty, so it is refused.
    EXPECT_FALSE(templates->renameTemplate(0, "a", "&"));

    templates->chooseTemplate(0);
    ASSERT_TRUE(templates->renameTemplate(0, "a", "c&d"));
    // A rename keeps the entry's place, so cd stands before b, and the current name follows the
    // rename.
    EXPECT_EQ(templates->menuNames(), (QStringList{"cd", "b"}));
    EXPECT_EQ(templates->currentTemplateName(), QStringLiteral("cd"));
    EXPECT_FALSE(row("cd").isEmpty());

    EXPECT_FALSE(templates->deleteTemplate(1, "missing"));
    ASSERT_TRUE(templates->deleteTemplate(1, "b"));
    EXPECT_EQ(templates->menuNames(), QStringList{"cd"});
    EXPECT_TRUE(row("b").isEmpty());
    EXPECT_EQ(templates->currentTemplateName(), QStringLiteral("cd"));
}

}  // namespace
