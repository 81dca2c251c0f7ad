/*
 * Exercises the user-path layer: turning game paths into backslash form, making and caching the
 * per-user data folder under XDG_DATA_HOME, matching on-disk case, wildcard matching and folder
 * listings. The UserPaths fixture points XDG_DATA_HOME at a folder inside a TempGameFolder and
 * clears the cached user folder before and after each test, so every test sees a first use. Take
 * and List copy library results into standard types and release what the library allocated. Calls
 * whose last argument is 1 use the user folder as their base, and those with 0 use the game
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/memory.h"
#include "base/strings.h"
#include "support/gamefolder.h"
#include "support/logcapture.h"
#include "system/userpaths.h"

namespace fs = std::filesystem;

namespace {

// Copies a string the library returned, then frees the original with Qel_StrFree, so each
// expectation compares by value without leaking. A null result becomes the text "<null>", so a
// failed call shows as a mismatch instead of a crash.
std::string Take(char* s) {
    std::string out = s ? s : "<null>";
    Qel_StrFree(s);
    return out;
}

// Points the personal folder at a fresh folder inside the game folder for one
// test and forgets the kept user-data folder before and after.
class UserPaths : public testing::Test {
protected:
    void SetUp() override {
        // Keeps whether the variable was set apart from its value, because TearDown must restore
        // it exactly or unset it; a set but empty value still counts as set.
        const char* old = getenv("XDG_DATA_HOME");
        hadXdg_ = old != nullptr;
        if (old) oldXdg_ = old;
        personal_ = game_.Path() + "/personal";
        setenv("XDG_DATA_HOME", personal_.c_str(), 1);
        // The cached folder must be forgotten after the variable changes, or a folder computed
        // under an earlier test's environment would be reused.
        Qel_ForgetUserDataDir();
        session_ = std::make_unique<GeneralSession>();
        ASSERT_NE(session_->State(), nullptr);
    }
    void TearDown() override {
        // The session goes first, then the cache is cleared again so nothing after this test keeps
        // a path into the removed temporary folder.
        session_.reset();
        Qel_ForgetUserDataDir();
        if (hadXdg_) setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    // The folder the library is expected to build under the personal folder, in '/' form for
    // std::filesystem checks.
    std::string UserDir() const { return personal_ + "/Veldrim/TrevanTest"; }

    TempGameFolder game_;
    std::unique_ptr<GeneralSession> session_;
    std::string personal_, oldXdg_;
    bool hadXdg_ = false;
};

// Lists the entries matching pattern through the library's folder API, in the order it returns
// them. A failed open yields the single entry "<null>", which tests compare against directly.
std::vector<std::string> List(const char* pattern, const char* folder, int user = 0) {
    std::vector<std::string> names;
    QelDirListing* d = Qel_OpenDir(pattern, folder, user);
    if (!d) return {"<null>"};
    while (const char* n = Qel_NextDirEntry(d)) names.push_back(n);
    Qel_CloseDir(d);
    return names;
}

}  // namespace

TEST_F(UserPaths, ResolveWithoutTheFlagCopiesWithBackslashes) {
    // With the flag 0 the path is only copied, '/' becoming '\\'; a path already in backslashes
    // comes back unchanged.
    EXPECT_EQ(Take(Qel_ResolvePath("types/TShips.txt", 0)), "types\\TShips.txt");
    EXPECT_EQ(Take(Qel_ResolvePath("a\\b", 0)), "a\\b");
}

TEST_F(UserPaths, UserFolderIsMadeOnFirstUseAndKept) {
    std::string dir = personal_ + "\\Veldrim\\TrevanTest";
    // The library answers in backslashes, so the expected prefix is converted the same way:
    // "/tmp/g/personal" becomes "\\tmp\\g\\personal".
    for (char& c : dir) c = c == '/' ? '\\' : c;
    EXPECT_EQ(Take(Qel_ResolvePath("save/Qel01.sav", 1)), dir + "\\save\\Qel01.sav");
    EXPECT_TRUE(fs::is_directory(UserDir()));

    // Kept: removing the folder does not make later calls recreate it.
    fs::remove_all(personal_);
    EXPECT_EQ(Take(Qel_ResolvePath("x", 1)), dir + "\\x");
    // The second call answered from the cached folder and did not touch the disk, so the removed
    // folder stays gone.
    EXPECT_FALSE(fs::exists(personal_));
}

// Games started at the same moment on a fresh account each make the user
// folder or find it made: none falls back on the current folder because
// another made it between its look and its own make.
TEST_F(UserPaths, GamesStartedTogetherAllFindTheUserFolder) {
    // 12 rounds of 8 forked games; each round has its own personal subfolder, so the user folder
    // is new in every round.
    constexpr int kRounds = 12, kGames = 8;
    int fellBack = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string personal = personal_ + "/" + std::to_string(round);
        setenv("XDG_DATA_HOME", personal.c_str(), 1);
        // Cleared in the parent before forking, so every child starts with no cached folder and
        // must look for and make the folder itself.
        Qel_ForgetUserDataDir();
        int go[2];
        // The pipe is a start gate: each child blocks in read until every write end is closed, and
        // then read returns end of file in all of them together.
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> games;
        for (int g = 0; g < kGames; ++g) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Each child drops its copy of the write end; otherwise that copy would keep the
                // pipe open and its own read would never return.
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1);  // all start at once
                char* dir = Qel_GetUserDataDir();
                // _exit skips the exit handlers and test teardown inherited from the parent.
                // Status 1 marks a null folder or the "." fallback.
                _exit(dir && std::string(dir) != "." ? 0 : 1);
            }
            games.push_back(pid);
        }
        close(go[0]);
        close(go[1]);  // the end of the pipe starts them
        for (const pid_t pid : games) {
            int status = 0;
            waitpid(pid, &status, 0);
            // A child killed by a signal also counts as a failure.
            fellBack += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
    }
    EXPECT_EQ(fellBack, 0) << "games of " << kRounds * kGames << " that took the current folder";
}

TEST_F(UserPaths, NoPersonalFolderMeansTheCurrentFolder) {
    const char* home = getenv("HOME");
    std::string oldHome = home ? home : "";
    // With neither XDG_DATA_HOME nor HOME set there is no personal folder, so the user folder is
    // "." and resolved names get a ".\\" prefix.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    Qel_ForgetUserDataDir();
    EXPECT_EQ(Take(Qel_GetUserDataDir()), ".");
    EXPECT_EQ(Take(Qel_ResolvePath("name.txt", 1)), ".\\name.txt");
    // Only HOME is restored here; TearDown restores XDG_DATA_HOME.
    if (home) setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(UserPaths, FilesUnderTheUserFolder) {
    QelFile* f = Qel_fopen("settings.txt", "wb", 1);
    ASSERT_NE(f, nullptr);
    Qel_fprintf(f, "hello");
    Qel_fclose(f);
    EXPECT_TRUE(fs::exists(UserDir() + "/settings.txt"));
    // "hello" is 5 bytes, and the size is read back through the user-folder flag.
    EXPECT_EQ(Qel_fsize(1, "settings.txt"), 5);
    EXPECT_EQ(Qel_MakeDir("save", 1), 1);
    // MakeDir returns 1 when it creates the folder and 0 when it already exists.
    EXPECT_EQ(Qel_MakeDir("save", 1), 0);  // already there
    EXPECT_TRUE(fs::is_directory(UserDir() + "/save"));
    // The destination's "SAVE" component finds the existing "save" folder and the backslash is
    // translated, so the file ends up in save/moved.txt.
    EXPECT_EQ(Qel_RenameFile("settings.txt", "SAVE\\moved.txt", 1), 1);
    EXPECT_TRUE(fs::exists(UserDir() + "/save/moved.txt"));
}

TEST_F(UserPaths, DiskPathFoldsCaseComponentByComponent) {
    game_.Write("Data/Types/TShips.txt", "x");
    // Each component is matched without regard to case against what is on disk: data to Data,
    // TYPES to Types, tships.TXT to TShips.txt, and '\\' becomes '/'.
    EXPECT_EQ(Take(Qel_DiskPath("data\\TYPES\\tships.TXT")), "Data/Types/TShips.txt");
    // Once a component is not found, it and the rest keep the spelling given: "DATA" still folds
    // to "Data", but "new" and "file.txt" stay as written.
    EXPECT_EQ(Take(Qel_DiskPath("DATA/new/file.txt")), "Data/new/file.txt");
    // "." and ".." pass through, and each "DATA" is folded on its own.
    EXPECT_EQ(Take(Qel_DiskPath("./data/../DATA")), "./Data/../Data");
    std::string abs = game_.Path() + "/DATA/types";
    // An absolute path is folded the same way; the game folder part already exists as written.
    EXPECT_EQ(Take(Qel_DiskPath(abs.c_str())), game_.Path() + "/Data/Types");
    // The exact name is tried first, so a user's path keeps its case.
    game_.Write("data/x.txt", "y");
    EXPECT_EQ(Take(Qel_DiskPath("data/x.txt")), "data/x.txt");
    // FileExists finds the folder despite the wrong case and backslashes, and answers 1 or 0.
    EXPECT_EQ(Qel_FileExists("DATA\\TYPES"), 1);
    EXPECT_EQ(Qel_FileExists("missing"), 0);
}

TEST_F(UserPaths, WildcardRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},   {"*.*", ".", true},
        {"*.txt", "A.TXT", true}, {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},     {"a?c", "ac", false},
        {"*", ".hidden", true},   {"save*.sav", "Save01.sav", true},
        {"name.*", "name", true}, {"*.sav", "x.savx", false},
        {"*a*b", "xxaxxb", true}, {"", "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Qel_WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(UserPaths, Listings) {
    game_.Write("Scripts/b.xml", "");
    game_.Write("Scripts/A.XML", "");
    game_.Write("Scripts/readme", "");
    fs::create_directories("Scripts/sub");
    // With no pattern the listing includes "." and "..". The expected order is byte order, which
    // for these names is also case-insensitive order.
    EXPECT_EQ(List(nullptr, "scripts"), (std::vector<std::string>{".", "..", "A.XML", "b.xml", "readme", "sub"}));
    EXPECT_EQ(List("*.xml", "SCRIPTS"), (std::vector<std::string>{"A.XML", "b.xml"}));
    // A null folder lets the pattern carry its own folder part.
    EXPECT_EQ(List("scripts\\*.xml", nullptr), (std::vector<std::string>{"A.XML", "b.xml"}));

    LogCapture capture;
    EXPECT_EQ(List("*.none", "scripts"), std::vector<std::string>{"<null>"});
    EXPECT_EQ(List("*.*", "no_such_folder"), std::vector<std::string>{"<null>"});
    std::string log = capture.Take();
    // A pattern that matches nothing fails the open just as a missing folder does, and the log
    // names the folder and pattern joined by a backslash.
    EXPECT_NE(log.find("error opening dir: scripts\\*.none\n"), std::string::npos) << log;

    // The file layer's names for the same listing.
    QelDirListing* d = Qel_OpenDir("*.xml", "scripts", 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(Qel_FindNext(d), "A.XML");
    EXPECT_STREQ(Qel_FindNext(d), "b.xml");
    EXPECT_EQ(Qel_FindNext(d), nullptr);
    // Calls past the end keep returning null rather than wrapping round.
    EXPECT_EQ(Qel_FindNext(d), nullptr);
    Qel_FindClose(d);
    // A null listing is closed on purpose, so any crash there would fail the test.
    Qel_CloseDir(nullptr);
}

TEST_F(UserPaths, ListingTheUserFolder) {
    ASSERT_EQ(Qel_MakeDir("save", 1), 1);
    QelFile* f = Qel_fopen("save\\Qel01.sav", "wb", 1);
    ASSERT_NE(f, nullptr);
    Qel_fclose(f);
    EXPECT_EQ(List("*.sav", "save", 1), std::vector<std::string>{"Qel01.sav"});
    int64_t before = Int_GetMemUsed();
    List("*.*", "save", 1);
    // The library's memory count must come back to its earlier value once the listing is closed,
    // so no entry is left allocated.
    EXPECT_EQ(Int_GetMemUsed(), before);
}
