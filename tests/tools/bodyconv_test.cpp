/*
 * Tests the bodyconv tool and the converters it is built from. The first test runs the tool as a
 * separate process in a temporary game folder through text, bin, pack and dump. It then loads each
 * body with both the text reader and the binary reader, once from plain files and once from packed
 * ones, and compares their level, triangle, point and weight counts. The other tests call
 * Tool_ModelToTextBody and Tool_CutSourceToText directly. They check either the exact error, which
 * always names the failing source line, or exact fragments of the text produced. The cut test
 * drives cuttext, cutbin and cutdump the same way the body test drives the body commands.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/texcache.h"
#include "scene/bodybin.h"
#include "scene/bodytext.h"
#include "scene/scene_fixture.h"
#include "support/gamefolder.h"
#include "support/shell.h"
#include "tools/lib/bodyconv.h"
#include "tools/lib/cutconv.h"

namespace {

// The tool's path comes from TREVAN_BINARY_DIR when that variable is set, and otherwise from the
// current directory.
std::string Tool() {
    const char* bin = getenv("TREVAN_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/tools/bodyconv/bodyconv";
}

// Tool path and arguments are joined with one space and run through the shell, with the tool's
// output captured into out when it is given.
int RunTool(const std::string& args, std::string* out = nullptr) { return Shell(Tool() + " " + args, out); }

// Eight corners and six quad faces, each quad giving two triangles, so the cube's only level holds
// the 12 triangles its case expects.
const char* const kCube =
    "name cube\nmtl skin\ntex hull\n"
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl skin\ns 1\n"
    "f 1/1 2/2 3/3 4/4\nf 8/1 7/2 6/3 5/4\nf 1/1 5/2 6/3 2/4\nf 2/1 6/2 7/3 3/4\nf 3/1 7/2 8/3 4/4\nf 4/1 8/2 5/3 "
    "1/4\n";

// Two levels, bones with weights, a six-cornered face split into quads.
const char* const kArm =
    "name arm\nmtl bone\nbone shoulder\nbone elbow\n"
    "v 0 0 0\nvw 0 1\nv 1 0 0\nvw 0 0.5 1 0.5\nv 2 0 0\nvw 1 1\nv 2 1 0\nvw 1 1\nv 1 1 0\nvw 0 1\nv 0 1 0\nvw 0 1\n"
    "f 1 2 3 4 5 6\n"
    "lod 5000\nv 0 0 0\nv 2 0 0\nv 1 1 0\nf 1 2 3\n";

// Gives each test scene state and a texture table, and frees whatever bodies the test left in the
// store.
class BodyConverter : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // Named textures follow one numbered slot, the id 0 that means none, as in the tool's own
        // engine setup.
        g_TCNumberedCount = 1;
        ASSERT_FALSE(TC_AllocTextureTable());  // true on failure
    }
    // Bodies are freed before the texture tables, and both texture counts go back to zero, so the
    // next test starts from an empty table.
    void TearDown() override {
        while (B3DListNode* n = B3D_ListFirst(&g_B3DState->bodies)) B3D_FreeBody(reinterpret_cast<Body3D*>(n));
        TC_FreeTextureTables();
        g_TCNumberedCount = 0;
        g_TCNamedCount = 0;
        SceneTest::TearDown();
    }
};

TEST_F(BodyConverter, ModelSourcesBecomeBodiesThatLoadBothWays) {
    TempGameFolder game;
    game.Write("cube.src", kCube);
    game.Write("arm.src", kArm);
    game.Write("v/.keep", "");
    struct Case {
        const char* source;
        int id;
        int levels;
        int triangles;  // of the first level
    };
    // Levels and triangles per source: the cube has one level of 12 triangles; the arm has two
    // levels, and its six-cornered face becomes two quads, four triangles.
    for (const Case c : {Case{"cube.src", 7, 1, 12}, Case{"arm.src", 8, 2, 4}}) {
        char bod[32], bob[32];
        // Ids are padded to five digits, so id 7 gives "v/00007.bod" and "v/00007.bob".
        snprintf(bod, sizeof bod, "v/%05d.bod", c.id);
        snprintf(bob, sizeof bob, "v/%05d.bob", c.id);
        std::string out;
        ASSERT_EQ(RunTool(std::string("text ") + c.source + " " + bod, &out), 0) << out;
        ASSERT_EQ(RunTool("bin " + std::to_string(c.id), &out), 0) << out;
        // Characters 8 to 10 of "v/00007.bob" are the extension, so the packed copy becomes
        // "v/00007.pbb"; the next line does the same to give ".pbd".
        ASSERT_EQ(RunTool(std::string("pack ") + bob + " " + std::string(bob).replace(8, 3, "pbb"), &out), 0) << out;
        ASSERT_EQ(RunTool(std::string("pack ") + bod + " " + std::string(bod).replace(8, 3, "pbd"), &out), 0) << out;
        ASSERT_EQ(RunTool("dump " + std::to_string(c.id), &out), 0) << out;
        EXPECT_NE(out.find("triangles " + std::to_string(c.triangles)), std::string::npos) << out;

        for (int packed : {0, 1}) {
            // Both readers run once with startFlags 0 and once with 0x20, the pass the loop calls
            // packed, after the packed copies were written above.
            system_->startFlags = packed ? 0x20 : 0;
            Body3D* text = B3D_LoadBody2(nullptr, c.id);
            ASSERT_NE(text, nullptr) << c.source;
            Body3D* bin = B3D_LoadBodyBin(nullptr, c.id);
            ASSERT_NE(bin, nullptr) << c.source;
            // Triangles are summed over every part and group of the first level only; the arm's
            // second level is left out of the count.
            for (const Body3D* b : {text, bin}) {
                ASSERT_EQ(b->levelCount, c.levels);
                int tris = 0;
                const BodyLevel* l = b->levels[0];
                for (int p = 0; p < l->partCount; ++p)
                    for (int g = 0; g < l->parts[p]->groupCount; ++g) tris += l->parts[p]->groups[g].triCount;
                EXPECT_EQ(tris, c.triangles) << c.source;
            }
            // The text and binary loads of one id must also agree on the first level's point count
            // and its largest number of weights.
            EXPECT_EQ(text->levels[0]->pointCount, bin->levels[0]->pointCount);
            EXPECT_EQ(text->levels[0]->maxWeights, bin->levels[0]->maxWeights);
            B3D_FreeBody(text);
            B3D_FreeBody(bin);
        }
    }
}

// Each bad source must fail, and the error must match exactly, including the "line N:" prefix.
TEST(BodyConverterSource, BadSourcesAreRefusedWithTheirLine) {
    struct Case {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"v 0 0 0\nf 1 2 3\n", "line 2: face corner 2 out of range"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs three corners"},
        {"tex hull\n", "line 1: tex before any mtl"},
        {"mtl a\nparam x matrix 1\n", "line 2: unknown parameter type matrix"},
        {"cube\n", "line 1: unknown statement cube"},
        {"mtl a\ncolour 1 2 3\n", "line 2: colour takes 13 words"},
    };
    for (const Case& c : cases) {
        std::string text, error;
        EXPECT_FALSE(Tool_ModelToTextBody(c.source, &text, &error)) << c.source;
        EXPECT_EQ(error, c.message);
    }
}

// A five-cornered face with smoothing group 3 should come out as a fan of one quad and one
// triangle.
TEST(BodyConverterSource, PolygonWordHoldsTheSmoothingGroup) {
    std::string text, error;
    ASSERT_TRUE(Tool_ModelToTextBody("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\ns 3\nf 1 2 3 4 5\n", &text, &error));
    // Five corners make a quad and a triangle of the fan, each with word 3 << 16.
    EXPECT_NE(text.find("0;0;1;2;3;-17;196608;\n0;0;3;4;-17;196608;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("-99;\n-99;\n-1;\n"), std::string::npos);
}

// A lit material's colour words are written as given, in the reader's order.
TEST(BodyConverterSource, ColourSetsTheMaterialsLightingWords) {
    std::string text, error;
    ASSERT_TRUE(
        Tool_ModelToTextBody("mtl lit\ntex hull\ncolour 0 0 0 128 128 128 0 100 25 20 0 0 0\nmtl glow\n"
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl lit\nf 1 2 3\n",
                             &text, &error))
        << error;
    // The lit material keeps its texture name and the thirteen colour words exactly as written in
    // the source.
    EXPECT_NE(text.find("0;0;hull;\n0;0;0;128;128;128;0;100;25;20;0;0;0;\n0;0;0;\n"), std::string::npos) << text;
    // A material with no tex and no colour line, here "glow" at index 1, gets NULL for its texture
    // and the default words 255 255 255 128 128 128 64 64 64 0 0 0 0.
    EXPECT_NE(text.find("1;0;NULL;\n255;255;255;128;128;128;64;64;64;0;0;0;0;\n"), std::string::npos) << text;
}

// A light map is the material's third texture; the others stay empty.
TEST(BodyConverterSource, LightmapIsTheThirdTexture) {
    std::string text, error;
    ASSERT_TRUE(Tool_ModelToTextBody(
        "mtl sun\ntex sun\nlightmap sunglow\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl sun\nf 1 2 3\n", &text, &error))
        << error;
    EXPECT_NE(text.find("0;NULL;0;sunglow;0;NULL;0;NULL;0;NULL;0;\n"), std::string::npos) << text;
}

// Both keys fill their layouts exactly: kind 0x800 takes three integers, three decimals and one
// more decimal, seven values after the duration; kind 0x2 takes three integers and four decimals,
// also seven.
const char* const kCut =
    "version 6\npath 0 -1\n  name camera\n  key 0x800 1000 0 0 0 0.25 0 0 0.5\n"
    "path 1 ship\n  flags c s\n  note 10 event go\n  body 4\n    v 0 0 0\n    v 1 0 0\n    v 0 1 0\n"
    "    f 1 2 3\n  endbody\n  key 0x2 -1 1 2 3 0.25 0 1 0\n";

TEST(CutConverter, CutSourcesBecomeCutsTheToolLists) {
    TempGameFolder game;
    game.Write("take.cut", kCut);
    game.Write("cut/.keep", "");
    std::string out;
    ASSERT_EQ(RunTool("cuttext take.cut cut/00002.bod", &out), 0) << out;
    ASSERT_EQ(RunTool("cutdump 2", &out), 0) << out;
    // The flag letters c and s map to bits 0x01 and 0x200 in the converter's letter table.
    EXPECT_NE(out.find("path 1: number 1 reference 100004 values 0 -1 flags 0x241 name \"\""), std::string::npos)
        << out;
    const std::string fromText = out;
    // The binary is written after the text version, and cutdump tries the .bob before the .bod, so
    // the dump that follows reads the binary.
    ASSERT_EQ(RunTool("cutbin take.cut 2", &out), 0) << out;
    ASSERT_TRUE(game.Exists("cut/00002.bob"));
    ASSERT_EQ(RunTool("cutdump 2", &out), 0) << out;
    EXPECT_NE(out.find("  note 10 \"event go\""), std::string::npos) << out;
    // The binary reader marks its keys 0x80; the rest reads alike.
    EXPECT_NE(out.find("flags 0x880"), std::string::npos) << out;
    // A path with a body refers to it by number; other names are no numbers.
    ASSERT_EQ(RunTool("cutbin take.cut 2 5", &out), 0) << out;
    // "ship" is not a number and this path has no body, so a version 5 binary cannot be written.
    game.Write("named.cut", "path 0 -1\npath 1 ship\n");
    EXPECT_NE(RunTool("cutbin named.cut 2 5", &out), 0);
    EXPECT_NE(out.find("version 5 needs numbers as references (path 1)"), std::string::npos) << out;
    // There is no cut 3 in either form, so cutdump must fail.
    EXPECT_NE(RunTool("cutdump 3", &out), 0);
}

// A key's decimals are read as the engine reads them, exact from every digit
// and truncated toward zero: a value a step below 1 stays below it, where a
// double would round it up to 1.
TEST(CutConverter, KeyDecimalsAreExactFromEveryDigit) {
    // 0.99999999999999999 truncates to 65535/65536, which is written back as 0.999985;
    // -0.0000152587890625 is exactly one step below zero, written as -0.000016.
    std::string text, error;
    ASSERT_TRUE(Tool_CutSourceToText("path 0 -1\nkey 0x800 1000 0 0 0 0.99999999999999999 0 0 -0.0000152587890625\n",
                                     &text, &error))
        << error;
    EXPECT_NE(text.find("0.999985"), std::string::npos) << text;
    EXPECT_EQ(text.find("1.000000"), std::string::npos) << text;
    EXPECT_NE(text.find("-0.000016"), std::string::npos) << text;
}

// Kind 0x0 lays out three integers and three decimals, six values in all; kind 0x20 lays out only
// three integers, so "x" falls in an integer slot. A body error keeps its own line number and is
// prefixed by the line of its endbody.
TEST(CutConverter, BadSourcesAreRefusedWithTheirLine) {
    struct Case {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"name x\n", "line 1: name before any path"},
        {"path 1\n", "line 1: path needs a number and a reference"},
        {"path 1 a\nkey 0x0 100 1 2 3\n", "line 2: key 0x0 takes 6 values"},
        {"path 1 a\nkey 0x20 100 1 x 3\n", "line 2: key value x is no integer"},
        {"path 1 a\nflags q\n", "line 2: unknown path flag q"},
        {"path 1 a\nbody 3\nv 0 0 0\n", "line 3: body of line 2 has no endbody"},
        {"path 1 a\nbody 3\nv 0 0\nendbody\n", "line 4: body: line 1: v needs three numbers"},
        {"path 1 a\ncamera\n", "line 2: unknown statement camera"},
    };
    for (const Case& c : cases) {
        std::string text, error;
        EXPECT_FALSE(Tool_CutSourceToText(c.source, &text, &error)) << c.source;
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
