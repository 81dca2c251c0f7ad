/*
 * Tests the tools/check_layers script. Each test writes an ARCHITECTURE.md page and some source
 * files into a temporary folder, makes the folder a git repository and runs the script over it.
 * The script must exit with 0 when it finds nothing and 1 when it finds offences. The tests check
 * which offence lines appear and which must not. They cover upward includes between floors, upward
 * includes the page lists as allowed, platform headers and weak symbols, and folder READMEs that
 * must list every file in the folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/gamefolder.h"
#include "support/shell.h"

namespace {

// Makes the temporary folder a repository of the files written so far and
// runs the check over it.
int CheckLayers(std::string* out) {
    // Returns -1 when the repository cannot be set up, a code the script itself is never expected
    // to give; every file must have been written before this call so that it is added.
    std::string ignored;
    if (Shell("git init -q . && git add -A", &ignored) != 0) return -1;
    // Returns the script's exit code, with its output written into out.
    return Shell("python3 " + SourceDir() + "/tools/check_layers .", out);
}

// A page with three floors and one upward include listed for two files.
const char* const kPage =
    "# Architecture\n\n## Floors\n\n| floor | folders |\n|---|---|\n"
    "| 1 | `platform` |\n| 2 | `base`, `system` |\n| 3 | `program` |\n\n"
    "## Upward includes\n\n| files | include | why |\n|---|---|---|\n"
    "| `system/entry.cpp`, `base/general.cpp` | `program/exit.h` | the exit |\n\n"
    "## Checks\n\n| `base/free.cpp` | `program/exit.h` | outside the section: allows nothing |\n";

}  // namespace

// The real page's floors: a scratch file in each folder includes a header of
// another; only the includes that go up a floor are offences.
TEST(CheckLayers, TheFloorsOfThisPageAllowOnlyTheirOwnAndLowerFloors) {
    // Each case is one scratch file that includes one header from another folder, and upward tells
    // whether that include climbs to a higher floor of the real page.
    struct Case {
        const char* file;
        const char* header;
        bool upward;
    };
    const Case cases[] = {
        {"base/scratch_a.cpp", "system/video.h", false},    {"system/scratch_a.cpp", "base/ebm.h", false},
        {"base/scratch_b.cpp", "script/tasks.h", true},     {"script/scratch_a.cpp", "system/clock.h", false},
        {"render/scratch_a.cpp", "scene/records.h", false}, {"scene/scratch_a.cpp", "render/device.h", false},
        {"render/scratch_b.cpp", "space/records.h", true},  {"space/scratch_a.cpp", "cockpit/cockpits.h", false},
        {"cockpit/scratch_a.cpp", "space/kill.h", false},   {"cockpit/scratch_b.cpp", "program/exit.h", true},
        {"platform/scratch_a.cpp", "base/log.h", true},     {"program/scratch_a.cpp", "cockpit/ticker.h", false},
        {"script/scratch_b.cpp", "scene/records.h", true},  {"system/scratch_b.cpp", "space/records.h", true},
    };
    TempGameFolder repo;
    // The repository's own ARCHITECTURE.md is copied in, so these cases follow the real floors
    // rather than kPage.
    repo.Write("ARCHITECTURE.md", ReadSource("ARCHITECTURE.md"));
    for (const Case& c : cases) repo.Write(c.file, std::string("#include \"") + c.header + "\"\n");
    std::string out;
    EXPECT_EQ(CheckLayers(&out), 1);
    for (const Case& c : cases) {
        const std::string offence = std::string(c.file) + ":1: upward include: " + c.header;
        EXPECT_EQ(out.find(offence) != std::string::npos, c.upward) << offence << "\n" << out;
    }
}

// A listed pair passes only while its file still needs the include; a row placed under another
// heading allows nothing.
TEST(CheckLayers, ListedIncludesPassAndEveryListedPairMustStillBeNeeded) {
    {
        TempGameFolder repo;
        repo.Write("ARCHITECTURE.md", kPage);
        // Both files in the upward-include row include program/exit.h, and the other includes
        // point down a floor or to a system header, so the first repository must pass.
        repo.Write("system/entry.cpp", "#include \"program/exit.h\"\n#include \"base/log.h\"\n");
        repo.Write("base/general.cpp", "#include \"program/exit.h\"\n#include \"system/clock.h\"\n");
        repo.Write("program/main.cpp", "#include \"base/log.h\"\n#include <vector>\n");
        // A README row counts by its first cell, the file name without its extension.
        repo.Write("system/README.md", "| file | holds |\n|---|---|\n| `entry` | the entry |\n");
        repo.Write("base/README.md", "| `general` | start-up |\n");
        repo.Write("program/README.md", "| `main` | main |\n");
        std::string out;
        EXPECT_EQ(CheckLayers(&out), 0) << out;
    }
    {
        // One of the row's files no longer includes the header; a row
        // outside the section allows nothing.
        TempGameFolder repo;
        repo.Write("ARCHITECTURE.md", kPage);
        // base/general.cpp is not written this time, so half of the listed pair is no longer
        // needed.
        repo.Write("system/entry.cpp", "#include \"program/exit.h\"\n");
        repo.Write("base/free.cpp", "\n  #  include \"program/exit.h\"\n");
        std::string out;
        EXPECT_EQ(CheckLayers(&out), 1);
        EXPECT_NE(out.find("ARCHITECTURE.md lists base/general.cpp -> program/exit.h, which is no longer needed"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("base/free.cpp:2: upward include: program/exit.h"), std::string::npos) << out;
        // system/entry.cpp still needs its listed include, so it must not appear in the output at
        // all.
        EXPECT_EQ(out.find("system/entry.cpp"), std::string::npos) << out;
    }
}

// base/ok.cpp includes a platform header from a source file, which passes; base/shown.h does the
// same from a header, which is reported. base/ok.h, which includes platform/win32/basetypes.h,
// must raise nothing.
TEST(CheckLayers, PlatformHeadersStayBelowAndBehindTheWrappers) {
    TempGameFolder repo;
    repo.Write("ARCHITECTURE.md", kPage);
    repo.Write("base/ok.h", "#include \"platform/win32/basetypes.h\"\n");
    repo.Write("base/ok.cpp", "#include \"platform/d3d9/d3d9.h\"\n");
    repo.Write("base/shown.h", "#include \"platform/d3d9/d3d9.h\"\n");
    repo.Write("program/above.cpp", "#include \"platform/win32/window.h\"\n");
    repo.Write("platform/a/one.cpp", "#include \"platform/b/two.h\"\n");
    repo.Write("platform/b/two.cpp", "#include \"platform/a/one.h\"\n");
    // A weak attribute is reported at its line even in a folder where all includes are allowed.
    repo.Write("system/weak.cpp", "__attribute__((weak)) void F() {}\n");
    std::string out;
    EXPECT_EQ(CheckLayers(&out), 1);
    for (const char* line : {"base/shown.h:1: platform header exposed by a public header: platform/d3d9/d3d9.h",
                             "program/above.cpp:1: platform header above the system layer",
                             "platform/a and platform/b include each other", "system/weak.cpp:1: weak symbol"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(out.find("base/ok"), std::string::npos) << out;
}

// Each folder's README names every file of the folder in its tables' first
// cells; a name there that is no file fails as well.
TEST(CheckLayers, FolderReadmesListEveryFileAndNoOther) {
    // The entry `log` covers both log.h and log.cpp. `table` counts only in a first cell, so its
    // mention in a later cell leaves table.cpp unlisted.
    TempGameFolder repo;
    repo.Write("ARCHITECTURE.md", kPage);
    repo.Write("base/log.h", "");
    repo.Write("base/log.cpp", "");
    repo.Write("base/table.cpp", "");
    repo.Write("base/README.md",
               "| file | holds |\n|---|---|\n| `log` | the log, not `table` in a later cell |\n| `gone` | removed |\n");
    repo.Write("platform/win32/window.cpp", "");
    repo.Write("platform/README.md", "| `win32/window` | windows |\n");
    repo.Write("tools/catpack/main.cpp", "");
    repo.Write("tools/lib/packed_writer.h", "");
    repo.Write("tools/check", "");
    // A folder name such as `catpack` covers every file under it, and `lib/packed_writer` names a
    // file one folder down.
    repo.Write("tools/README.md", "| `catpack`, `lib/packed_writer` | a tool and its library |\n");
    repo.Write("tests/base/log_test.cpp", "");
    repo.Write("tests/base/golden/a.png", "");
    repo.Write("tests/support/story.h", "");
    repo.Write("tests/README.md", "| `base` | the tests |\n| `support/story` | stories |\n");
    repo.Write("script/values.h", "");
    std::string ignored;
    // Run through Shell directly rather than CheckLayers, so that tools/check can be marked
    // executable before the script runs.
    ASSERT_EQ(Shell("git init -q . && git add -A && git update-index --chmod=+x tools/check", &ignored), 0);
    std::string out;
    EXPECT_EQ(Shell("python3 " + SourceDir() + "/tools/check_layers .", &out), 1);
    for (const char* line :
         {"base/README.md does not list table", "base/README.md lists gone, which is no file of base/",
          "tools/README.md does not list check", "script/README.md is missing"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // platform and tests list every file they hold, through a path or a folder, so they must raise
    // nothing.
    for (const char* fine : {"platform/", "tests/", "does not list log", "does not list catpack"}) {
        EXPECT_EQ(out.find(fine), std::string::npos) << fine << "\n" << out;
    }
}
