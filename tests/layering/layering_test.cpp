// The include graph of src/ follows the library table of src/CMakeLists.txt:
// the engine includes no Qt header, logic folders include no window code,
// every folder includes only from the folders its library declares, every
// declared library is used, and no arrow points up a floor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders that have to stay free of Qt headers; the names are relative to src/.
const std::set<std::string> kEngine = {"transport", "verify"};

struct Include {
    std::string file;
    std::string target;  // as written between the quotes or brackets
    // True for the quoted form. The folder rules look at quoted includes only, the Qt rules at
    // those in angle brackets.
    bool quoted;
};

fs::path sourceRoot() {
    // Without the variable, src/ is looked for in the working directory. If it is not there,
    // walking it throws and the tests that do so fail.
    const char* dir = std::getenv("TARNWICK_SOURCE_DIR");
    return fs::path(dir != nullptr ? dir : ".") / "src";
}

// The floors of src/, lowest first. A folder may include from its own floor
// and the ones below; the windows are one top layer under ui/.
int floorOf(const std::string& folder) {
    static const std::map<std::string, int> kFloor = {
        {"base", 0},     {"transport", 0},   {"verify", 1},       {"contacts", 1},
        {"settings", 2}, {"filters", 2},     {"compose", 2},      {"importexport", 2},
        {"mailing", 3},  {"ui/common", 4},   {"app", 6},          {"send", 6}};
    const auto it = kFloor.find(folder);
    if (it != kFloor.end()) return it->second;
    // The table is asked first, so ui/common gets floor 4 although it begins with ui/; ui/contacts
    // is not listed and gets 5. A folder without a floor gives -1, which the floor test reports
    // for a folder that includes something.
    return folder.rfind("ui/", 0) == 0 ? 5 : -1;
}

// Folder (relative to src/) -> the folders of the tarnwick libraries that its
// library names in src/CMakeLists.txt.
std::map<std::string, std::set<std::string>> declaredDependencies() {
    std::ifstream in(sourceRoot() / "CMakeLists.txt");
    // Read as one text because a library call may run over several lines. A file that cannot be
    // opened leaves the text empty and the result too, which the caller's ASSERT catches.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The groups are the library's name, its folder and the remaining arguments up to the first
    // closing bracket. A call naming tarnwick_mailing with the folder mailing and tarnwick_base
    // among its arguments gives mailing -> base, if tarnwick_base is declared with the folder
    // base. Qt libraries do not match kDep and are left out.
    static const std::regex kLibrary(R"(tarnwick_library\(\s*(\w+)\s+DIR\s+\$\{CMAKE_CURRENT_SOURCE_DIR\}/([\w/]+)([^)]*)\))");
    static const std::regex kDep(R"(\btarnwick_\w+)");
    std::map<std::string, std::string> folderOfTarget;
    std::map<std::string, std::vector<std::string>> depsOfFolder;
    for (std::sregex_iterator it(text.begin(), text.end(), kLibrary), end; it != end; ++it) {
        folderOfTarget[(*it)[1].str()] = (*it)[2].str();
        // Kept in a variable because the regex iterator points into the string while it runs; a
        // temporary would be gone by then.
        const std::string deps = (*it)[3].str();
        for (std::sregex_iterator d(deps.begin(), deps.end(), kDep); d != end; ++d)
            depsOfFolder[(*it)[2].str()].push_back(d->str());
    }
    std::map<std::string, std::set<std::string>> out;
    // The map goes from library to folder, so target holds the folder here. This gives a library
    // without dependencies an empty entry, which keeps "declares nothing" apart from "is no
    // library".
    for (const auto& [folder, target] : folderOfTarget) out[target];
    // Done in a second pass because a library may name one that is declared further down, and
    // names can be turned into folders only once the whole table is read.
    for (const auto& [folder, deps] : depsOfFolder)
        for (const std::string& dep : deps) out[folder].insert(folderOfTarget[dep]);
    return out;
}

// The folder of a file relative to src/ ("contacts/ui", "base", ...).
std::string folderOf(const fs::path& file) {
    // src/ui/contacts/x.h gives "ui/contacts", and a file directly in src/ gives ".". The generic
    // form has forward slashes on Windows too, so it compares equal to the folders in includes and
    // in CMakeLists.txt.
    return fs::relative(file.parent_path(), sourceRoot()).generic_string();
}

// The folder an include names: "ui/contacts/x.h" -> "contacts/ui".
std::string folderOfInclude(const std::string& target) {
    const auto slash = target.rfind('/');
    // An include without a slash names no folder and gives an empty string, which the folder tests
    // pass over as an include from next door.
    return slash == std::string::npos ? std::string() : target.substr(0, slash);
}

std::map<std::string, std::vector<Include>> includesByFolder() {
    // Anchored at the start of the line, so an include behind // does not count. One inside an #if
    // does, whether or not it would be compiled.
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::map<std::string, std::vector<Include>> out;
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot())) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, kInclude)) {
                // A folder enters the map with its first include line, so a folder without any is
                // absent and has to be looked up with find.
                out[folderOf(entry.path())].push_back(
                    {fs::relative(entry.path(), sourceRoot()).generic_string(), m[2].str(), m[1].str() == "\""});
            }
        }
    }
    return out;
}

// The other tests loop over this map and would pass without checking a thing if it were empty, so
// a wrong source path has to fail here.
TEST(Layering, SourcesAreFound) {
    const auto includes = includesByFolder();
    for (const char* folder : {"base", "transport", "contacts", "settings", "ui/common", "ui/contacts", "app"})
        EXPECT_TRUE(includes.count(folder)) << folder << " under " << sourceRoot();
}

TEST(Layering, TheEngineIncludesNoQtHeader) {
    for (const auto& [folder, includes] : includesByFolder()) {
        if (!kEngine.count(folder)) continue;
        for (const Include& inc : includes) {
            // rfind with position 0 asks whether the name begins with the prefix: <QString> and
            // <qtimer.h> are caught, <string> is not.
            const bool qt = !inc.quoted && (inc.target.rfind("Q", 0) == 0 || inc.target.rfind("qt", 0) == 0 ||
                                            inc.target.rfind("Qt", 0) == 0);
            EXPECT_FALSE(qt) << inc.file << " includes <" << inc.target << ">";
        }
    }
}

TEST(Layering, EveryFolderIncludesOnlyFromTheLibrariesItDeclares) {
    const auto declared = declaredDependencies();
    ASSERT_TRUE(declared.count("base") && declared.count("app")) << "no libraries read from src/CMakeLists.txt";
    for (const auto& [folder, includes] : includesByFolder()) {
        const auto allowed = declared.find(folder);
        // Has to be an ASSERT, since allowed is dereferenced below and the end iterator must not
        // be.
        ASSERT_NE(allowed, declared.end()) << "src/" << folder << " is no library of src/CMakeLists.txt";
        for (const Include& inc : includes) {
            if (!inc.quoted) continue;
            const std::string from = folderOfInclude(inc.target);
            if (from.empty() || from == folder) continue;
            EXPECT_TRUE(allowed->second.count(from))
                << inc.file << " includes \"" << inc.target << "\" but src/" << folder
                << " does not declare src/" << from;
        }
    }
}

// The reverse of the test before: a dependency must be used by a direct include. One that comes in
// through another library's header does not count.
TEST(Layering, EveryDeclaredLibraryIsIncluded) {
    const auto declared = declaredDependencies();
    const auto byFolder = includesByFolder();
    for (const auto& [folder, deps] : declared) {
        std::set<std::string> used;
        const auto includes = byFolder.find(folder);
        if (includes != byFolder.end())
            for (const Include& inc : includes->second)
                if (inc.quoted) used.insert(folderOfInclude(inc.target));
        for (const std::string& dep : deps)
            EXPECT_TRUE(used.count(dep)) << "src/" << folder << " declares src/" << dep
                                         << " in src/CMakeLists.txt but includes nothing from it";
    }
}

TEST(Layering, NoFolderIncludesFromAFloorAbove) {
    for (const auto& [folder, includes] : includesByFolder()) {
        // Stops at a folder that has no floor, so a new folder under src/ must be entered in
        // floorOf first.
        ASSERT_GE(floorOf(folder), 0) << "src/" << folder << " has no floor in the layering test";
        for (const Include& inc : includes) {
            const std::string from = folderOfInclude(inc.target);
            if (!inc.quoted || from.empty() || from == folder) continue;
            // The same floor is allowed: compose may include from importexport, both on 2, but
            // mailing on 3 may not include from ui/common on 4.
            EXPECT_LE(floorOf(from), floorOf(folder)) << inc.file << " includes \"" << inc.target << "\"";
        }
    }
}

TEST(Layering, NoLogicFolderIncludesWindowCode) {
    const std::set<std::string> logic = {"base", "transport", "verify", "contacts", "settings", "filters",
                                         "compose", "importexport", "mailing"};
    for (const auto& [folder, includes] : includesByFolder()) {
        if (!logic.count(folder)) continue;
        for (const Include& inc : includes) {
            const std::string from = folderOfInclude(inc.target);
            const bool window = from == "app" || from.rfind("ui/", 0) == 0;
            EXPECT_FALSE(inc.quoted && window) << inc.file << " includes \"" << inc.target << "\"";
        }
    }
}

// The floors alone would let send include from app, as both are on 6; this test forbids it.
TEST(Layering, NothingIncludesTheApplication) {
    for (const auto& [folder, includes] : includesByFolder()) {
        if (folder == "app") continue;
        for (const Include& inc : includes)
            EXPECT_NE(folderOfInclude(inc.target), "app") << inc.file << " includes \"" << inc.target << "\"";
    }
}

// Every library a target links, its own and those below it, as the table
// of src/CMakeLists.txt names them (tarnwick_* and Qt6::* alike).
std::set<std::string> linkedClosure(const std::string& target) {
    std::ifstream in(sourceRoot() / "CMakeLists.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Unlike the pattern in declaredDependencies this one needs DEPS right after the folder, and
    // kDep takes any word with colons, so Qt6::Core is kept. A library without DEPS does not match
    // and counts as linking nothing.
    static const std::regex kLibrary(R"(tarnwick_library\(\s*(\w+)\s+DIR\s+\S+\s+DEPS([^)]*)\))");
    static const std::regex kDep(R"([\w:]+)");
    std::map<std::string, std::vector<std::string>> deps;
    for (std::sregex_iterator it(text.begin(), text.end(), kLibrary), end; it != end; ++it) {
        const std::string list = (*it)[2].str();
        for (std::sregex_iterator d(list.begin(), list.end(), kDep); d != end; ++d)
            deps[(*it)[1].str()].push_back(d->str());
    }
    std::set<std::string> seen;
    std::vector<std::string> todo{target};
    while (!todo.empty()) {
        const std::string next = todo.back();
        todo.pop_back();
        for (const std::string& dep : deps[next])
            if (seen.insert(dep).second) todo.push_back(dep);
    }
    return seen;
}

TEST(Layering, TheCommandLinksNoWidgetLibrary) {
    const std::set<std::string> linked = linkedClosure("tarnwick_send");
    // An empty closure would pass the loop below, so a library known to be linked must be in it
    // first.
    ASSERT_TRUE(linked.count("tarnwick_mailing")) << "tarnwick_send not read from src/CMakeLists.txt";
    for (const std::string& lib : linked) {
        EXPECT_EQ(lib.find("Widgets"), std::string::npos) << "tarnwick_send links " << lib;
        EXPECT_EQ(lib.find("_ui"), std::string::npos) << "tarnwick_send links " << lib;
        EXPECT_NE(lib, "tarnwick_app");
    }
}

TEST(Layering, BaseIncludesQtCoreOnly) {
    // The map must outlive the loop: a range-for over a member of a temporary
    // would walk freed memory.
    const auto byFolder = includesByFolder();
    const auto base = byFolder.find("base");
    ASSERT_NE(base, byFolder.end());
    for (const Include& inc : base->second) {
        if (inc.quoted) continue;
        // These are prefixes, so QWidget also catches QWidgetAction, and QtGui catches includes
        // written as QtGui/QIcon.
        for (const char* module : {"QWidget", "QApplication", "QIcon", "QDesktopServices", "QtWidgets", "QtGui"})
            EXPECT_NE(inc.target.rfind(module, 0), 0u) << inc.file << " includes <" << inc.target << ">";
    }
}

}  // namespace
