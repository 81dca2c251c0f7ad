#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/gamefolder.h"
#include "support/shell.h"

namespace {

// Three engine files in one folder with one compile command: two declare the
// same file-local name, the third holds a finding unless `clean`.
void WriteSources(const TempGameFolder& repo, bool clean) {
    repo.Write("base/a.cpp", "static int Twice(int x) { return 2 * x; }\nint A(int x) { return Twice(x); }\n");
    repo.Write("base/b.cpp", "static int Twice(int x) { return x + x; }\nint B(int x) { return Twice(x); }\n");
    repo.Write("base/c.cpp", clean ? "int C(int x) {\n    if (x > 1) return x;\n    return 0;\n}\n"
                                   : "int C(int x) {\n    if (x > 1);\n    return x;\n}\n");
}

// The compile database of those files in a repository at `root`, as CMake
// writes it: each source named by its full path, the root among the include
// folders.
std::string Commands(const std::string& root) {
    std::string commands = "[";
    for (const char* name : {"a", "b", "c"}) {
        const std::string source = root + "/base/" + name + ".cpp";
        commands += std::string(commands.size() > 1 ? "," : "") + "{\"directory\": \"" + root + "\", \"file\": \"" +
                    source + "\", \"command\": \"clang++ -std=c++20 -I" + root + " -c " + source + " -o build/" + name +
                    ".o\"}";
    }
    return commands + "]\n";
}

}  // namespace

// Engine files are checked in batches that hold no two files declaring one
// name at file scope; a batch that fails is halved until the file with the
// finding is checked alone, and only that file fails. What passed is not
// checked again, in this folder or in a clone elsewhere.
TEST(TidyCached, BatchesKeepFileLocalNamesApartNarrowAFindingAndHitAcrossClones) {
    std::string out;
    if (Shell("command -v clang-tidy", &out) != 0) GTEST_SKIP() << "no clang-tidy";
    TempGameFolder repo;
    repo.Write("tools/tidy_cached", ReadSource("tools/tidy_cached"));
    repo.Write("tools/batch_source.py", ReadSource("tools/batch_source.py"));
    repo.Write(".clang-tidy", ReadSource(".clang-tidy"));
    repo.Write("build/compile_commands.json", Commands(repo.Path()));
    const std::string run = "python3 tools/tidy_cached -p build -j 2 --cache cache base/a.cpp base/b.cpp base/c.cpp";

    WriteSources(repo, false);
    EXPECT_EQ(Shell(run, &out), 1) << out;
    EXPECT_NE(out.find("base/c.cpp:2:15: error: potentially unintended semicolon"), std::string::npos) << out;
    EXPECT_EQ(out.find("redefinition"), std::string::npos) << out;
    EXPECT_NE(out.find("3 checked (1 batches, 2 halves of failed batches again), 1 failed"), std::string::npos) << out;

    // The two that passed are not checked again.
    WriteSources(repo, true);
    EXPECT_EQ(Shell(run, &out), 0) << out;
    EXPECT_NE(out.find("3 files, 2 passed before with the same inputs, 1 checked"), std::string::npos) << out;

    // A clone in another folder finds them passed: paths under the
    // repository, include folders among them, are hashed relative to it.
    const std::string clone = repo.Path() + "-clone";
    ASSERT_EQ(Shell("rm -rf '" + clone + "' && mkdir -p '" + clone + "/build' && cp -r tools base .clang-tidy '" +
                        clone + "/'",
                    &out),
              0)
        << out;
    std::ofstream(clone + "/build/compile_commands.json") << Commands(clone);
    EXPECT_EQ(Shell("cd '" + clone + "' && python3 tools/tidy_cached -p build -j 2 --cache '" + repo.Path() +
                        "/cache' base/a.cpp base/b.cpp base/c.cpp",
                    &out),
              0)
        << out;
    std::filesystem::remove_all(clone);
    EXPECT_NE(out.find("3 files, 3 passed before with the same inputs, 0 checked"), std::string::npos) << out;
}
