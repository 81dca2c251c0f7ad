/*
 * Tests the type database loader from source text to loaded records. Most cases build a text
 * source, write it through the types writer tool into a temporary game folder, load it with
 * SA_LoadObjectDB, and read the result back through g_TypeDB and the query functions. The record
 * builders emit a chosen file version, so the tests can show which fields each version carries and
 * which defaults fill the rest. Other cases spoil one file's semicolon form, remove files, or
 * write backgrounds and rebuilt components out and load them again. The demo cases copy the built
 * demo folder in and check its ships, lasers and trading post together.
 */
#include "space/typesdb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "base/strings.h"
#include "base/table.h"
#include "scene/cutfiles.h"
#include "scene/dummies.h"
#include "scene/freeing.h"
#include "scene/typesfiles.h"
#include "scene/names.h"
#include "scene/smallops.h"
#include "space/components.h"
#include "space/cutscene.h"
#include "space/flight.h"
#include "space/queries.h"
#include "space/utility.h"
#include "space/weapons.h"
#include "space/space_fixture.h"
#include "support/gamefolder.h"
#include "support/logcapture.h"
#include "tools/lib/cutconv.h"
#include "tools/lib/types_writer.h"

namespace {

// A ship record of a version: every field its number (fixed fields n.25),
// the missile word x = 5; even versions with one cockpit and one turret.
std::string Ship(int32_t version, const std::string& name, int32_t x = 5) {
    // Fixed-point inputs such as 2.25 come back from the loader as 16.16 integers; the NULLs stand
    // where the format takes a word instead of a number.
    std::string s = "500 NULL 2.25 3.25 4.25 5 1006 17 18 19 20 21 22 23 24 25 NULL NULL 28 29";
    // Only version 37 and later read fields 30 and 31. The version 36 case checks the defaults the
    // loader puts there instead (10000 and 3276); 31.25 is read as 31 * 65536 + 16384.
    if (version >= 37) s += " 30 31.25";
    // x is the word the missile cases vary. Before version 31 it is read as the highest missile
    // subtype, and from 31 on as the missile mask itself.
    s += " 32 33 " + std::to_string(x) + " 36 37 38 39 40";
    if (version >= 39) s += " 41";
    // The twelve zeros keep the later field numbers aligned with the fields the rows and cases
    // look up.
    s += " 0 0 0 0 0 0 0 0 0 0 0 0 42 43 44 45 46 47 48";
    // Each version gate adds one word, so an older record is shorter, not padded. The loader must
    // know from the file's version how many words to expect.
    if (version >= 25) s += " 50";
    if (version >= 27) s += " 51";
    s += " 49";
    // Only even versions carry the lists. The cockpit list holds one entry whose third word is
    // 500. The turret list holds one turret whose nested laser list has one entry, and that
    // entry's fourth word is 6. EveryFileLoadsBackFromTheWriter checks both of these values.
    if (version % 2 == 0) s += " {1 2 500 4} {0 1 2 {3 4 500 6 NULL 8}}";
    // This trailing run ends with 15 in every version, and the rows check it as SA_TF_SKIN for
    // each table. Versions 25, 33 and 47 each add one more word before the name.
    s += " 7 8 9 10 11 12";
    if (version >= 25) s += " 13";
    if (version >= 33) s += " 14";
    if (version >= 47) s += " 15";
    // The name is the record's last word. It is written bare, and a quoted name such as "yellow
    // star" keeps its space.
    return s + " " + name + "\n";
}

// A background record of a version; its star count, fog near and far.
std::string Background(int32_t version, int32_t stars, int32_t fogNear, int32_t fogFar) {
    // orion is the background name the loader builds the star and dust body names from; the word
    // after it is the star count.
    std::string s = "NULL NULL 0 0 0 0 2001 orion " + std::to_string(stars) + " 2";
    if (version >= 25) s += " 3";
    // Fog near and far are the last two words before the version-24 block. The fog case writes
    // near above far to trigger the check.
    s += " 69 70 71 72 73 74 75 76 77 78 79 80 81 " + std::to_string(fogNear) + " " + std::to_string(fogFar);
    // Without these four words (version 23 and earlier) the loader fills in defaults. The old
    // backgrounds case checks the defaults for outer count, stardust density and colour, and
    // minimum notoriety.
    if (version >= 24) s += " 84 85 86 87";
    s += " 7 8 9 10 11 12";
    if (version >= 25) s += " 13";
    if (version >= 33) s += " 14";
    if (version >= 47) s += " 15";
    return s + " nebula_a\n";
}

// A missile record of version 49.
std::string Missile(const std::string& name) {
    // A missile record of fixed length with no version gates. The missile-mask case uses three of
    // them so that counts[10] - 1 has a known value, 2.
    return "NULL NULL 0 0 0 0 1 17 18 19 20 21 22 23 24 25 27 28 29 30 26 31 33 34 35 46 NULL 7 8 9 10 11 12 13 14 "
           "15 " +
           name + "\n";
}

class SpaceTypes : public SpaceTest {
protected:
    void SetUp() override {
        SpaceTest::SetUp();
        // Gives the system an application descriptor before any load reads folders through it.
        system_->app = TestAppDescriptor();
    }
    // The demo's objects, the dock type's cut read with the database and the
    // bodies the objects loaded stay until they are given back.
    void TearDown() override {
        SA_FreeAllObjects(&root_);
        J3D_FreeAllCuts();
        B3D_FreeAllBodies();
        SpaceTest::TearDown();
    }
    // Writes every types file named in the source into the game folder's types directory, and
    // fails the test on a writer error.
    void Types(const std::string& source) {
        std::string error;
        ASSERT_TRUE(Tool_WriteTypesFiles(source, game_.Path() + "/types", -1, &error)) << error;
    }
    // Writes the empty set, then the source over it, and loads the database.
    int Load(const std::string& source) {
        // Frees the previous database first, so no records from an earlier case in the same test
        // stay behind. The result is SA_LoadObjectDB's: 1 for a full load, 0 when a core file is
        // missing.
        SA_FreeObjectDB();
        // Prepending the empty set means every core file exists. A case's source only overrides
        // the sections it names.
        Types(EmptyTypes() + source);
        return SA_LoadObjectDB(&root_);
    }
    // Replaces a file's text form by hand.
    void Spoil(const std::string& name, const std::string& text) const { game_.Write("types/" + name + ".txt", text); }
    // The pointer from SA_GetTypeRecord is dereferenced as returned, so callers use this only
    // where the count check before it shows the record exists.
    static const TypeRecord& Rec(int32_t m, int32_t s) { return *SA_GetTypeRecord(m, s); }

    // Every path the tests write or remove lies under this folder.
    TempGameFolder game_;
};

// One record in every table, plus the side files, all written by the tool and loaded back.
TEST_F(SpaceTypes, EveryFileLoadsBackFromTheWriter) {
    const std::string source = R"(
[Globals]
SG_MAXSTRAFEFACTOR_BIGSHIP 32768
SG_DETAILVISIBLE_MINDIST 250000
SG_AVRSPEED 7
[Videos]
3 0 4 0 12 0 1 500 0 30 0
[VideoLists]
3 4
9
[Dummies]
SDTYPE_DOCK
  510 DWF_OUTERDOCK|DWF_CARRIER {DOORSTATUS_OPEN 77}
SDTYPE_GUN
  511 GUNF_ROTATE {GUNSTATUS_FIRING 78} {512 GUNPARTF_ROTATEALPHA|GUNPARTF_ROTATEGAMMA, 513 NULL}
[Bodies]
SBTYPE_LOGO 520 521
SBTYPE_CONTAINER 522
[Components]
SCTYPE_LASER
  500 {LASERF_ROTATE 1 2 3 0 0 1, NULL -1 0 0 0 0 1}
SCTYPE_DOCKING
  530 {NULL 0 0.5 9}
[Matches]
SMTYPE_MINE MATCHF_CUT1
  40 501 502
[TBullets 47]
NULL NULL 0 0 0 0 1000 17 18 19 20 21 22 23 24 25 26.5 27.5 28.5 29 30 31 32 33 34 35 36 7 8 9 10 11 12 13 14 15 pulse
[TBackgrounds 47]
)" + Background(47, 3, 100, 200) +
                               R"([TSuns 47]
41 NULL 0 0 0 0 1003 NULL 18 7 8 9 10 11 12 13 14 15 "yellow star"
[TPlanets 47]
NULL NULL 0 0 0 0 1004 17 18 19 NULL 541 29 542 30 543 31 544 32 545 33 546 34 547 35 548 36 7 8 9 10 11 12 13 14 15 rock
[TDocks 47]
NULL NULL 0 0 0 0 1005 17 18.5 19.5 20 NULL 22 23 24 25 26 197 7 8 9 10 11 12 13 14 15 tradepost
[TFactories 47]
NULL NULL 0 0 0 0 1006 17 18.5 19.5 20 NULL 22 23 24 25 26 0.5 199 7 8 9 10 11 12 13 14 15 smelter
[TShips 48]
)" + Ship(48, "hauler") + R"([TLaser 47]
NULL NULL 0 0 0 0 1008 17 18 0 20 21.5 2 7 8 9 10 11 12 13 14 15 pulse_gun
[TShields 47]
NULL NULL 0 0 0 0 1009 17 18 19 20.5 7 8 9 10 11 12 13 14 15 deflector
[TMissiles 47]
NULL NULL 0 0 0 0 1010 17 18 19 20 21 22 23 24 25 99 27 28 29 30 26 31 33 34 35 46 NULL 7 8 9 10 11 12 13 14 15 dart
[TWareE 47]
NULL NULL 0 0 0 0 1011 7 8 9 10 11 12 13 14 15 cells
[TAsteroids 47]
NULL NULL 0 0 0 0 1017 NULL 18 19 NULL 7 8 9 10 11 12 13 14 15 ore
[TGates 47]
NULL NULL 0 0 0 0 1018 NULL 7 8 9 10 11 12 13 14 15 ring
[TSpecial 47]
NULL NULL 0 0 0 0 1020 NULL 7 8 9 10 11 12 13 14 15 beacon
[TCockpits 47]
NULL NULL 0 0 0 0 1025 NULL 18 7 8 9 10 11 12 13 14 15 bridge
[TDebris 47]
NULL NULL 0 0 0 0 1028 NULL 18 550 NULL 7 8 9 10 11 12 13 14 15 field
[TShipsWrecks 47]
NULL NULL 0 0 0 0 1031 NULL 18 551 7 8 9 10 11 12 13 14 15 hulk
[WareLists]
cells hauler cells
)";
    // Load returns 1 only when every core file loaded.
    ASSERT_EQ(Load(source), 1);
    const TypeDatabase& db = g_TypeDB;
    // The three globals are looked up by parameter number. SA_GetGlobalParameter(2) and (84) give
    // the two values written, and number 1, which was never given, answers 0.
    ASSERT_EQ(db.globalCount, 3);
    EXPECT_EQ(SA_GetGlobalParameter(2), 32768);
    EXPECT_EQ(SA_GetGlobalParameter(84), 250000);
    EXPECT_EQ(SA_GetGlobalParameter(1), 0);
    // The single video line gives one record with two valid entries and movie 12.
    ASSERT_EQ(db.videoCount, 1);
    EXPECT_EQ(db.videos[0].validCount, 2);
    EXPECT_EQ(db.videos[0].movie, 12);
    // The two lines under [VideoLists] give two lists.
    ASSERT_EQ(db.videoListCount, 2);
    EXPECT_EQ(db.videoLists[0][0], 2);
    EXPECT_EQ(db.videoLists[1][1], 9);
    // The dock dummy sits in dummy type 1 and the gun dummy in type 3. DWF_OUTERDOCK|DWF_CARRIER
    // loads as flags 9, and the DOORSTATUS_OPEN cut 77 lands in stateCuts[2].
    ASSERT_EQ(db.dummyCounts[1], 1);
    EXPECT_EQ(db.dummies[1][0].body, 510);
    EXPECT_EQ(db.dummies[1][0].flags, 9);
    EXPECT_EQ(db.dummies[1][0].stateCuts[2], 77);
    ASSERT_EQ(db.dummyCounts[3], 1);
    EXPECT_EQ(db.dummies[3][0].stateCuts[1], 78);
    // The gun's two parts come from the comma-separated list.
    // GUNPARTF_ROTATEALPHA|GUNPARTF_ROTATEGAMMA loads as flags 5, and the second part keeps body
    // 513 with NULL flags.
    ASSERT_EQ(db.dummies[3][0].gunPartCount, 2);
    EXPECT_EQ(db.dummies[3][0].gunParts[0].flags, 5);
    EXPECT_EQ(db.dummies[3][0].gunParts[1].body, 513);
    // Body 521 is a logo body, and 3 is the logo type's index here. Body 522 is listed under the
    // container type, so asking with type 3 fails while -1 finds it.
    EXPECT_TRUE(SA_IsSpecialBody(521, 3));
    EXPECT_TRUE(SA_IsSpecialBody(522, -1));
    EXPECT_FALSE(SA_IsSpecialBody(522, 3));
    // Component type 0 holds the lasers, found by body 500. Each entry reads flags, three position
    // words and three direction words, each scaled to 16.16: 2 becomes 2 << 16 and -1 becomes
    // -65536.
    const ComponentRecord* laser = SA_FindTypeEntry(0, 500);
    ASSERT_NE(laser, nullptr);
    ASSERT_EQ(laser->count, 2);
    EXPECT_EQ(laser->entries[0].flags, 1);
    EXPECT_EQ(laser->entries[0].position.y, 2 << 16);
    EXPECT_EQ(laser->entries[1].position.x, -65536);
    EXPECT_EQ(laser->entries[1].direction.z, 65536);
    // The docking component (type 2) reads position only. Its 9 loads as 9 << 16 in position.z.
    const ComponentRecord* docking = SA_FindTypeEntry(2, 530);
    ASSERT_NE(docking, nullptr);
    EXPECT_EQ(docking->entries[0].position.z, 9 << 16);
    // MATCHF_CUT1 loads as flags 1. The three ids keep their order: 40 first, 502 third.
    ASSERT_EQ(db.matchCount, 1);
    EXPECT_EQ(db.matches[0].flags, 1);
    EXPECT_EQ(db.matches[0].ids[0], 40);  // a cut id: column 1 is a cut
    EXPECT_EQ(db.matches[0].ids[2], 502);

    // Each table's first own field and its name.
    struct Row {
        int32_t mainType, field, value;
        const char* name;
    } rows[] = {
        {0, 26, 0x1a8000, "pulse"}, {2, 79, 79, "nebula_a"},   {3, 18, 18, "yellow star"},
        {4, 28, 548, "rock"},       {5, 27, 197, "tradepost"}, {6, 27, 0x8000, "smelter"},
        {7, 45, 45, "hauler"},      {8, 19, 0, "pulse_gun"},   {9, 20, 0x148000, "deflector"},
        {10, 26, 26, "dart"},       {10, 36, 46, "dart"},      {11, 6, 1011, "cells"},
        {17, 19, 19, "ore"},        {18, 6, 1018, "ring"},     {20, 6, 1020, "beacon"},
        {25, 18, 18, "bridge"},     {28, 19, 550, "field"},    {31, 19, 551, "hulk"},
    };
    // Each table must hold exactly one record, and each record's name and skin field must match
    // what was written.
    for (const Row& r : rows) {
        ASSERT_EQ(db.counts[r.mainType], 1) << r.mainType;
        EXPECT_EQ(Rec(r.mainType, 0).field[r.field], r.value) << r.mainType << "/" << r.field;
        EXPECT_STREQ(Rec(r.mainType, 0).name, r.name) << r.mainType;
        EXPECT_EQ(Rec(r.mainType, 0).field[SA_TF_SKIN], 15) << r.mainType;
    }
    // The star body names are built from the background name. With 3 stars, slot 2 holds
    // nebula_orion_stars_03, because slots count from 0 and the names from 01. Slot 3 stays 0, and
    // dust slot 7 names part08.
    EXPECT_STREQ(Rec(2, 0).backgroundName, "orion");
    EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_STARS + 2],
              B3D_GetBodyID("environments\\nebulae\\orion\\nebula_orion_stars_03"));
    EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_STARS + 3], 0);
    EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_DUSTS + 7],
              B3D_GetBodyID("environments\\nebulae\\orion\\nebula_orion_dust_part08"));
    // The even ship version brings its cockpit and turret lists.
    const int32_t* ship = Rec(7, 0).field;
    EXPECT_EQ(ship[SA_TF_SHIP_COCKPIT_COUNT], 1);
    EXPECT_EQ(ship[SA_TF_SHIP_COCKPITS + 2], 500);
    EXPECT_EQ(ship[SA_TF_SHIP_TURRET_COUNT], 1);
    EXPECT_EQ(ship[SA_TF_SHIP_TURRETS + SA_TURRET_LASER_COUNT], 1);
    EXPECT_EQ(ship[SA_TF_SHIP_TURRETS + SA_TURRET_LASERS + 3], 6);
    // The port list is allocated at load but stays empty until cuts are surveyed, so the port
    // count answers 0.
    EXPECT_NE(Rec(7, 0).dockPorts, nullptr);  // empty until cuts are surveyed
    EXPECT_EQ(SA_GetTypeNumDockPorts(7, 0), 0);
    // The built-in camera and main type 21.
    EXPECT_EQ(Rec(19, 0).field[SA_TF_BODY], 174);
    EXPECT_EQ(Rec(21, 0).field[SA_TF_TRADE_CLASS], 1);
    // Ware lists hold type codes.
    EXPECT_EQ(SA_GetWareListCount(1, SA_TypeCode(11, 0)), 2);
    EXPECT_EQ(SA_GetWareListCount(1, SA_TypeCode(7, 0)), 1);
}

// Each case loads its own source, runs its checks, and, where logged is set, requires that message
// in the log.
TEST_F(SpaceTypes, VersionGatedFieldsAndLoadRules) {
    struct Case {
        const char* name;
        std::string source;
        std::function<void()> check;
        const char* logged = nullptr;
    } cases[] = {
        {"ships 36: fields 30 and 31 given", "[TShips 36]\n" + Ship(36, "a"),
         [] {
             EXPECT_EQ(Rec(7, 0).field[30], 10000);
             EXPECT_EQ(Rec(7, 0).field[31], 3276);
         }},
        {"ships 37: read", "[TShips 37]\n" + Ship(37, "a"),
         [] {
             EXPECT_EQ(Rec(7, 0).field[30], 30);
             EXPECT_EQ(Rec(7, 0).field[31], 31 * 65536 + 16384);
             EXPECT_EQ(Rec(7, 0).field[SA_TF_SHIP_TURRET_COUNT], 0);  // searched: no component, no turret
         }},
        {"missiles before 31: x is the highest subtype", "[TShips 30]\n" + Ship(30, "a", 3),
         [] {
             // With x = 3 as the highest subtype, the mask covers bits 0 to 3, which is 15.
             EXPECT_EQ(Rec(7, 0).field[34], 3);
             EXPECT_EQ(Rec(7, 0).field[35], 15);
         }},
        {"missiles before 31: a highest subtype beyond the mask's bits", "[TShips 30]\n" + Ship(30, "a", 40),
         [] { EXPECT_EQ(Rec(7, 0).field[35], -1); }},
        {"missiles from 31: x is the mask",
         "[TMissiles 49]\n" + Missile("m1") + Missile("m2") + Missile("m3") + "[TShips 31]\n" + Ship(31, "a", 5),
         [] {
             // From version 31 on, x = 5 is kept as the mask. Field 34 instead takes the highest
             // missile subtype present: with three missiles, 3 - 1 = 2.
             EXPECT_EQ(Rec(7, 0).field[35], 5);
             EXPECT_EQ(Rec(7, 0).field[34], g_TypeDB.counts[10] - 1);
         }},
        {"an end is never moved below 0:00.000", "[Videos]\n1 0 0 0 12 0 0 0 0 0 20\n",
         [] {
             // With every start and end word at 0, the start comes out as 0:00.141. The end stays
             // at 0:00.000 instead of going negative.
             const SA_VideoRecord& v = g_TypeDB.videos[0];
             EXPECT_EQ(v.start[2], 141);
             EXPECT_EQ(v.end[0], 0);
             EXPECT_EQ(v.end[1], 0);
             EXPECT_EQ(v.end[2], 0);
         }},
        {"video start and end move with carries", "[Videos]\n1 0 0 0 12 0 59 900 1 0 20\n",
         [] {
             // A start of 0:59.900 comes out as 1:00.041: the added 141 ms carry into minutes. The
             // end of 1:00.000 comes out as 0:59.979, borrowing from minutes.
             const SA_VideoRecord& v = g_TypeDB.videos[0];
             EXPECT_EQ(v.start[0], 1);
             EXPECT_EQ(v.start[1], 0);
             EXPECT_EQ(v.start[2], 41);
             EXPECT_EQ(v.end[0], 0);
             EXPECT_EQ(v.end[1], 59);
             EXPECT_EQ(v.end[2], 979);
         }},
        {"a background's star count", "[TBackgrounds 47]\n" + Background(47, 20, 10, 20),
         [] {
             // A star count of 20 is clamped to 16 and logged. Slot 15, the last kept, is filled.
             EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_STAR_COUNT], 16);
             EXPECT_NE(Rec(2, 0).field[SA_TF_BG_STARS + 15], 0);
         },
         "Invalid # of star background bodies in background 0: num=20\n"},
        {"a background's fog", "[TBackgrounds 47]\n" + Background(47, 1, 500, 100),
         [] {
             // A near above far is logged, and both fog values are set to 0.
             EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_FOG_NEAR], 0);
             EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_FOG_FAR], 0);
         },
         "Invalid fog values in background 0: near=500, far=100\n"},
        {"old backgrounds", "[TBackgrounds 23]\n" + Background(23, 1, 1, 2),
         [] {
             // Version 23 lacks the four words added at 24, so these are the defaults the loader
             // supplies for them.
             EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_OUTER_COUNT], 1);
             EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_STARDUST_DENSITY], 50);
             EXPECT_EQ(Rec(2, 0).field[SA_TF_BG_STARDUST_COLOUR + 1], 79);
             EXPECT_EQ(Rec(2, 0).field[SA_TF_MIN_NOTORIETY], -1000000);
         }},
        {"a count of 0", "[TShips 48]\n",
         [] {
             // A table header with no records gives a count of 0 and no allocated array.
             EXPECT_EQ(g_TypeDB.counts[7], 0);
             EXPECT_EQ(g_TypeDB.types[7], nullptr);
         }},
    };
    // The checks run inside each case's log capture, so messages from one case never satisfy
    // another.
    for (const Case& c : cases) {
        LogCapture log;
        ASSERT_EQ(Load(c.source), 1) << c.name;
        c.check();
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name << "\n" << log.Text();
        }
        // No case may log a load error, whatever its checks.
        EXPECT_FALSE(log.Contains("Error loading")) << c.name << "\n" << log.Text();
    }
}

TEST_F(SpaceTypes, MissingFiles) {
    // Writes a full set in which only Globals and TShips have content, so every removal below
    // affects one known file.
    Types(EmptyTypes() + "[Globals]\nSG_AVRSPEED 3\n[TShips 48]\n" + Ship(48, "a"));
    // A missing table leaves its main type without records.
    std::remove((game_.Path() + "/types/TSuns.txt").c_str());
    // A missing record table such as TSuns is not fatal. The load still answers 1, and the ships
    // after it load.
    EXPECT_EQ(SA_LoadObjectDB(&root_), 1);
    EXPECT_EQ(g_TypeDB.counts[3], 0);
    EXPECT_EQ(g_TypeDB.counts[7], 1);
    // A missing Components file is rebuilt from the bodies and written back.
    SA_FreeObjectDB();
    // With Components.txt gone, the loader rebuilds the tables. The rebuild has ended when the
    // load returns, and the file written out begins with its header line in CRLF form.
    std::remove((game_.Path() + "/types/Components.txt").c_str());
    EXPECT_EQ(SA_LoadObjectDB(&root_), 1);
    EXPECT_EQ(g_TypeDB.counts[7], 1);
    EXPECT_FALSE(SA_RebuildingComponents());
    ASSERT_TRUE(game_.Exists("types/Components.txt"));
    const std::vector<uint8_t> written = game_.Read("types/Components.txt");
    EXPECT_EQ(std::string(written.begin(), written.end()).rfind("// Autogenerated Components File\r\n", 0), 0u);
    // The load stops at the first missing core file.
    SA_FreeObjectDB();
    // Dummies is a core file, so the load answers 0 and stops. Globals, read before it, keep
    // SG_AVRSPEED = 3 as parameter 13, and the ships, read after it, never load.
    std::remove((game_.Path() + "/types/Dummies.txt").c_str());
    EXPECT_EQ(SA_LoadObjectDB(&root_), 0);
    EXPECT_EQ(SA_GetGlobalParameter(13), 3);  // read before it stays
    EXPECT_EQ(g_TypeDB.counts[7], 0);
}

// Each case replaces one file's text with a semicolon-separated form. That form starts with a
// count, then the fields, and here ends early or carries a bad number. The load must log the named
// message and keep only the entries read before the fault.
TEST_F(SpaceTypes, BadCountsAndTruncatedFilesEndTheFile) {
    struct Case {
        const char* file;
        std::string text;
        const char* message;
        std::function<void()> check;
    } cases[] = {
        {"Globals", "-1;", "Error loading Globals.txt: parameter number 0\n",
         [] { EXPECT_EQ(g_TypeDB.globalCount, 0); }},
        {"Globals", "2000000000;SG_AVRSPEED;1;", "Error loading Globals.txt: parameter number 0\n",
         [] { EXPECT_EQ(g_TypeDB.globalCount, 0); }},
        {"Globals", "3;SG_AVRSPEED;1;SG_MM_METHOD;", "Error loading Globals.txt: parameter number 1\n",
         [] {
             EXPECT_EQ(g_TypeDB.globalCount, 1);
             EXPECT_EQ(SA_GetGlobalParameter(13), 1);
         }},
        {"Videos", "1;1;0;0;0;5;0;", "Error loading Videos.txt: video number 0\n",
         [] { EXPECT_EQ(g_TypeDB.videoCount, 0); }},
        {"VideoLists", "2;1;5;-3;", "Error loading VideosLists.txt: video list number 1\n",
         [] { EXPECT_EQ(g_TypeDB.videoListCount, 1); }},
        {"Dummies", "SDTYPE_DOOR;0;", "Error loading Dummies.txt: dummy type 0, dummy number 0\n", [] {}},
        {"Dummies", "SDTYPE_DOORWAY;2;5;NULL;4;0;10;1;11;2;12;3;13;6;NULL;5;0;1;1;2;2;3;3;4;4;",
         "Error loading Dummies.txt: dummy type 2, dummy number 1\n",
         [] {
             EXPECT_EQ(g_TypeDB.dummyCounts[2], 1);  // the first, with four state cuts, stays
             EXPECT_EQ(g_TypeDB.dummies[2][0].stateCuts[3], 13);
         }},
        {"Dummies", "SDTYPE_DOCK;1;5;NULL;1;7;9;", "Error loading Dummies.txt: dummy type 1, dummy number 0\n",
         [] { EXPECT_EQ(g_TypeDB.dummyCounts[1], 0); }},  // status 7 has no slot
        {"Dummies", "SDTYPE_GUN;1;5;NULL;0;4;1;NULL;2;NULL;3;NULL;4;NULL;",
         "Error loading Dummies.txt: dummy type 3, dummy number 0\n", [] { EXPECT_EQ(g_TypeDB.dummyCounts[3], 0); }},
        {"Dummies", "9;SDTYPE_DOCK;1;5;NULL;0;", nullptr, [] { EXPECT_EQ(g_TypeDB.dummyCounts[1], 1); }},
        {"Bodies", "13;1;5;", "Error loading Bodies.txt: body type 13, body number 0\n", [] {}},
        {"Bodies", "SBTYPE_LOGO;-2;", "Error loading Bodies.txt: body type 3, body number 0\n", [] {}},
        {"Bodies", "SBTYPE_LOGO;3;7;8;", "Error loading Bodies.txt: body type 3, body number 2\n",
         [] { EXPECT_TRUE(SA_IsSpecialBody(8, 3)); }},
        {"Components", "3;0;", "Error loading Components.txt: components type 3, component number 0\n", [] {}},
        {"Components", "SCTYPE_LASER;1;500;-1;",
         "Error loading Components.txt: components type 0, component number 0\n",
         [] { EXPECT_EQ(g_TypeDB.componentCounts[0], 0); }},
        {"Components", "SCTYPE_LASER;2;500;1;NULL;1;2;3;0;0;1;501;4;NULL;",
         "Error loading Components.txt: components type 0, component number 1\n",
         [] { EXPECT_EQ(g_TypeDB.componentCounts[0], 1); }},
        {"Matches", "1;NULL;0;", "Error loading Matches.txt: match type 1, match number 0\n", [] {}},
        {"TShips", "48;-4;", "Error loading TShips.txt: maintype 7, subtype 0\n",
         [] { EXPECT_EQ(g_TypeDB.counts[7], 0); }},
        {"TShips", "48;99999;1;", "Error loading TShips.txt: maintype 7, subtype 0\n",
         [] { EXPECT_EQ(g_TypeDB.counts[7], 0); }},
    };
    // Each case starts from a freed database and a fresh empty set, so only the spoiled file
    // differs. The load's answer is not checked, only its log and the records left.
    for (const Case& c : cases) {
        SA_FreeObjectDB();
        Types(EmptyTypes());
        Spoil(c.file, c.text);
        LogCapture log;
        SA_LoadObjectDB(&root_);
        // A case with no message is one the loader must take without any load error.
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.file << " " << c.text << "\n" << log.Text();
        } else {
            EXPECT_FALSE(log.Contains("Error loading")) << c.text << "\n" << log.Text();
        }
        c.check();
    }
}

// The first ship loads and the second fails, so the file ends there. The load still answers 1, and
// exactly one record stays.
TEST_F(SpaceTypes, ShipListsBeyondTheRecordEndTheFile) {
    // One good ship, then one whose list does not fit its record.
    auto withLists = [](const std::string& lists) {
        std::string good = Ship(48, "good");
        std::string bad = Ship(48, "bad");
        // Replaces everything from the first list brace up to the run " 7 8 9 10" that follows the
        // lists in Ship(48), so only the lists change.
        bad.replace(bad.find('{'), bad.find(" 7 8 9 10") - bad.find('{'), lists);
        return "[TShips 48]\n" + good + bad;
    };
    // Eight cockpits, eleven turrets or thirteen lasers in one turret each run past what the
    // record holds, according to the expected error.
    std::string eightCockpits = "{", elevenTurrets = "{", thirteenLasers = "{0 1 2 {";
    for (int i = 0; i < 8; ++i) eightCockpits += std::string(i ? ", " : "") + "1 2 500 4";
    for (int i = 0; i < 11; ++i) elevenTurrets += std::string(i ? ", " : "") + "0 1 2 {}";
    for (int i = 0; i < 13; ++i) thirteenLasers += std::string(i ? ", " : "") + "3 4 500 6 NULL 8";
    const std::string cases[] = {eightCockpits + "} {}", "{} " + elevenTurrets + "}", "{} " + thirteenLasers + "}}"};
    for (const std::string& lists : cases) {
        LogCapture log;
        EXPECT_EQ(Load(withLists(lists)), 1);
        EXPECT_TRUE(log.Contains("Error loading TShips.txt: maintype 7, subtype 1\n")) << lists;
        ASSERT_EQ(g_TypeDB.counts[7], 1) << lists;
        EXPECT_STREQ(Rec(7, 0).name, "good");
    }
}

// For each version, a saved and reloaded background must match the one in memory field by field.
TEST_F(SpaceTypes, BackgroundsAreWrittenBackWhole) {
    for (int32_t version : {20, 47}) {
        ASSERT_EQ(Load("[TBackgrounds " + std::to_string(version) + "]\n" + Background(version, 3, 100, 200) +
                       Background(version, 2, 1, 2)),
                  1);
        TypeRecord* bg = SA_GetTypeRecord(2, 1);
        // Trailing field 14 exists only from version 33, so older versions keep the video id at 0.
        // Otherwise a value the file cannot carry would not survive the round trip.
        bg->field[SA_TF_VIDEO_ID] = version >= 33 ? 14 : 0;
        const TypeRecord before = *bg;
        LogCapture log;
        ASSERT_EQ(SA_SaveBackgroundTypes(), 1);
        EXPECT_TRUE(log.Contains("Writing back 2 lines of TBackgrounds\n"));
        SA_FreeObjectDB();
        ASSERT_EQ(SA_LoadObjectDB(&root_), 1);
        // A file read at a version below 25 is written back at 25, so the reload reports 25 for
        // version 20.
        EXPECT_EQ(g_TypeDB.versions[2], version < 25 ? 25 : version);
        ASSERT_EQ(g_TypeDB.counts[2], 2);
        const TypeRecord& after = Rec(2, 1);
        for (int32_t f = 0; f < SA_TYPE_FIELD_COUNT; ++f)
            EXPECT_EQ(after.field[f], before.field[f]) << version << ": " << f;
        EXPECT_STREQ(after.name, "nebula_a");
        EXPECT_STREQ(after.backgroundName, "orion");
    }
    // A file that cannot be created answers 0.
    std::filesystem::remove(game_.Path() + "/types/TBackgrounds.txt");
    // A directory now stands where the file would be written, so the save cannot create it.
    std::filesystem::create_directories(game_.Path() + "/types/TBackgrounds.txt");
    LogCapture log;
    EXPECT_EQ(SA_SaveBackgroundTypes(), 0);
    EXPECT_TRUE(log.Contains("SA_SaveBackgroundTypes(): Can't save file types\\TBackgrounds.txt\n")) << log.Text();
}

// An animated dummy flagged as a dock port takes its windows from the start and end notes on the
// named path of its state cut.
TEST_F(SpaceTypes, AnimatedDockPortsTakeTheirWindowsFromTheirCut) {
    std::string error;
    game_.Write("cut/00900.bob", "");
    // Path 0 is named port. Note 1 has start 100 and end 0, and note 3 has start 300 and end 400.
    // Path 1, named plain, has no notes.
    ASSERT_TRUE(
        Tool_WriteBinaryCut("path 0 5\n  name port\n  note 100 start 1\n  note 0 end 1\n"
                            "  note 300 start 3\n  note 400 end 3\npath 1 6\n  name plain\n",
                            6, "cut\\00900.bob", &error))
        << error;
    ASSERT_EQ(Load("[Dummies]\nSDTYPE_ANIMATED\n  v\\port ANIMATEDF_DOCKPORT_M3 {ANIMATEDSTATUS_NORMAL 900}\n"
                   "  v\\door ANIMATEDF_DOCKPORT_UDREV {ANIMATEDSTATUS_NORMAL 900}\n"),
              1);
    ASSERT_EQ(g_TypeDB.dummyCounts[0], 2);
    // An end of 0 becomes 1; windows without names take the one before.
    const DummyWindow expected[] = {{100, 1}, {100, 1}, {300, 400}, {300, 400}, {300, 400}};
    for (int i = 0; i < SA_DUMMY_WINDOWS; ++i) {
        EXPECT_EQ(g_TypeDB.dummies[0][0].windows[i].start, expected[i].start) << i;
        EXPECT_EQ(g_TypeDB.dummies[0][0].windows[i].end, expected[i].end) << i;
        // Without a dock-port flag in the low 16 bits: {0, 1}.
        EXPECT_EQ(g_TypeDB.dummies[0][1].windows[i].start, 0) << i;
        EXPECT_EQ(g_TypeDB.dummies[0][1].windows[i].end, 1) << i;
    }
    // Takes every cut the dummy load read out of the cut table and frees each one, then frees the
    // table of used cut file names.
    while (uint32_t k = Qel_TableNext(g_B3DState->cutTable, 0))
        J3D_ReleaseCutMemory(reinterpret_cast<J3D_Cut*>(Qel_TableRemove(g_B3DState->cutTable, k)));
    B3D_FreeStringTable(g_B3DState->nameTables[B3D_USED_CUT_FILES]);
}

// The demo folder's types, as the build wrote them, in the test's game folder
// with the demo's bodies and cuts where the build made them.
void CopyDemoTypes(const std::string& game) {
    // The build directory comes from the environment. The ASSERT ends this helper early when it is
    // unset, and the calling test then goes on without the demo files.
    const char* bin = std::getenv("TREVAN_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    const std::filesystem::path demo = std::filesystem::path(bin) / "demo";
    // Only the demo folders that exist are copied, so a build without art still copies its types.
    for (const char* folder : {"types", "v", "cut"})
        if (std::filesystem::exists(demo / folder))
            std::filesystem::copy(demo / folder, std::filesystem::path(game) / folder,
                                  std::filesystem::copy_options::recursive);
}

TEST_F(SpaceTypes, TheDemoTypesLoadWhole) {
    CopyDemoTypes(game_.Path());
    LogCapture log;
    // The whole demo set must load without any of these words in the log, including the light,
    // particle and lens flare lists.
    EXPECT_EQ(SA_LoadObjectDB(&root_), 1);
    EXPECT_EQ(B3DB_LoadLightTypeList(), 1);
    EXPECT_EQ(B3DB_LoadParticleDescription(), 1);
    EXPECT_EQ(B3DB_LoadLensflares(), 1);
    for (const char* bad : {"Error loading", "Can't read file", "Invalid", "ERROR", "WARNING", "range"})
        EXPECT_FALSE(log.Contains(bad)) << log.Text();
    EXPECT_EQ(g_B3DState->lightTypes[4].red, 255);
    // The names the story uses, on the bodies the art makes.
    struct Named {
        const char* name;
        int32_t mainType, subType, body;
    };
    // Each name must give its main type and subtype, and that type's body. Both bolts share body
    // 650.
    const Named named[] = {
        {"scout", SA_MT_SHIP, 0, 600},
        {"hauler", SA_MT_SHIP, 1, 601},
        {"raider", SA_MT_SHIP, 2, 602},
        {"trading_post", SA_MT_DOCK, 0, 610},
        {"jump_gate", SA_MT_GATE, 0, 620},
        {"asteroid_1", SA_MT_ASTEROID, 0, 630},
        {"asteroid_4", SA_MT_ASTEROID, 3, 633},
        {"yellow_sun", SA_MT_SUN, 0, 640},
        {"rock_planet", SA_MT_PLANET, 0, 641},
        {"pulse_bolt", SA_MT_BULLET, 0, 650},
        {"raider_bolt", SA_MT_BULLET, 1, 650},
        {"dart", SA_MT_MISSILE, 0, 651},
        {"energy_cells", SA_MT_WARE_FIRST, 0, 660},
    };
    for (const Named& n : named) {
        EXPECT_EQ(SA_GetTypeCodeByName(n.name), SA_TypeCode(n.mainType, n.subType)) << n.name;
        EXPECT_EQ(Rec(n.mainType, n.subType).field[SA_TF_BODY], n.body) << n.name;
    }
    EXPECT_EQ(Rec(SA_MT_DOCK, 0).field[SA_TF_STATION_CUT], 610);
    // With the art's cut in the folder, its dock-port dummies give the ports.
    if (game_.Exists("cut/00610.bod") || game_.Exists("cut/00610.bob")) {
        EXPECT_GT(SA_GetTypeNumDockPorts(SA_MT_DOCK, 0), 0);
    }
    EXPECT_EQ(SA_GetTypeLimit(SA_MT_SHIP, 2), 2000);
    EXPECT_EQ(Rec(SA_MT_LASER, 1).field[SA_TF_LASER_BULLET_TYPE], 1);
    EXPECT_EQ(Rec(SA_MT_SHIP, 0).field[SA_TF_SHIP_TURRET_COUNT], 1);
    EXPECT_NE(SA_FindTypeEntry(0, 600), nullptr);
    EXPECT_EQ(SA_GetWareListCount(1, SA_TypeCode(13, 0)), 1);
}

// Ships of both sides and the station are made from the demo's types in a
// sector, and the fighters' lasers fire their own bolts at each other.
TEST_F(SpaceTypes, TheDemoFightersFireTheirOwnBolts) {
    // Each ship is placed on the z axis with an identity matrix, so its laser aims straight along
    // the line to its target.
    CopyDemoTypes(game_.Path());
    ASSERT_EQ(SA_LoadObjectDB(&root_), 1);
    SectorObject* sector = O_AllocObject(SA_TypeCode(SA_MT_SECTOR, 1));
    ASSERT_NE(sector, nullptr);
    auto make = [sector](const char* name, int32_t z) {
        SectorObject* o = O_AllocObject(SA_GetTypeCodeByName(name));
        EXPECT_NE(o, nullptr) << name;
        if (!o) return o;
        O_SetContainer(o, sector);
        EXPECT_EQ(o->container, sector) << name;
        o->instance->pos = QelVector{0, 0, z, 0};
        Qel_MatIdentity(&o->instance->matrix);
        return o;
    };
    // The station is far off, the scout sits at the origin and the raider 1000000 units ahead of
    // it.
    SectorObject* station = make("trading_post", 40000000);
    SectorObject* scout = make("scout", 0);
    SectorObject* raider = make("raider", 1000000);
    ASSERT_TRUE(station && scout && raider);
    EXPECT_EQ(scout->hull, 2500);
    EXPECT_EQ(raider->hull, 2000);
    struct Shot {
        SectorObject* shooter;
        const char* laser;
        int32_t bullet;
    };
    // Each fighter gets its laser type in slot 0 and laser energy set to its maximum times 1000
    // before it fires once at the other.
    for (const Shot& s : {Shot{scout, "pulse_laser", 0}, Shot{raider, "raider_laser", 1}}) {
        SectorObject* laser = O_AllocObject(SA_GetTypeCodeByName(s.laser));
        ASSERT_NE(laser, nullptr) << s.laser;
        ASSERT_EQ(O_MoveIntoContainer(s.shooter, laser), 1) << s.laser;
        static_cast<LaserData*>(laser->typeData)->slot = 0;
        const TypeRecord* ship = O_GetTypeRecord(s.shooter);
        O_ShipData(s.shooter)->laserEnergy = ship->field[SA_TF_SHIP_LASER_POWER_MAX] * 1000;
        SectorObject* target = s.shooter == scout ? raider : scout;
        EXPECT_EQ(O_FireLasers(s.shooter, target, 0, 0, 0xFFFFFFFFu), SA_FIRE_DONE) << s.laser;
        // Only bolts of this shot's bullet subtype are counted. The scout's subtype-0 bolt, still
        // in the sector, is left out of the raider's count.
        int32_t bolts = 0;
        for (SectorObject* c = SA_FirstChild(sector); c; c = SA_ListNext(c))
            if (c->mainType == SA_MT_BULLET && c->subType == s.bullet) ++bolts;
        EXPECT_EQ(bolts, 1) << s.laser;
    }
    SA_FreeAllObjects(&root_);
}

// The trading post, its parts built from its type's cut as the demo's story
// builds them, has a dock port for each class of the demo's ships: the
// choice by class gives the fighters the hangar's port and the hauler the
// freight port, and each port's flags take those classes and no others.
// The two ports lie farther apart than the hauler's size, so that its hull,
// moored at its own port, stays clear of a fighter docked in the hangar;
// and the freight port faces the post, as the hauler comes in.
TEST_F(SpaceTypes, TheTradingPostGivesEachDemoShipItsOwnPort) {
    // The post is placed 2500000 along z with an identity matrix before its parts are built from
    // its type's cut.
    CopyDemoTypes(game_.Path());
    ASSERT_EQ(SA_LoadObjectDB(&root_), 1);
    SectorObject* sector = O_AllocObject(SA_TypeCode(SA_MT_SECTOR, 1));
    SectorObject* post = O_AllocObject(SA_GetTypeCodeByName("trading_post"));
    ASSERT_TRUE(sector && post && post->instance);
    O_SetContainer(post, sector);
    post->instance->pos = QelVector{0, 0, 2500000, 0};
    Qel_MatIdentity(&post->instance->matrix);
    const int32_t cut = SA_GetTypeCut(SA_MT_DOCK, post->subType);
    ASSERT_NE(O_BuildCutScene(cut, post->instance, post, nullptr), nullptr);
    // The post's port table must hold two slots: the hangar at 0 and the freight port at 1.
    DockPortTable* table = SA_GetObjectSlot(post);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->slotCount, 2);
    const DockPortList* list = SA_GetTypeDockPorts(SA_MT_DOCK, post->subType);
    ASSERT_TRUE(list && list->entries);
    struct Docker {
        const char* ship;
        int32_t port;
    };
    for (const Docker d : {Docker{"scout", 0}, Docker{"raider", 0}, Docker{"raider_korr", 0}, Docker{"hauler", 1}}) {
        const int32_t sub = SA_CodeSubType(SA_GetTypeCodeByName(d.ship));
        // Subtype -1 asks for a port by the ship's class alone. Each port entry's flags hold one
        // bit per class, so a class must be below 32.
        EXPECT_EQ(O_GetShipDockPortInst(sub, -1, table), &table->slots[d.port]) << d.ship;
        const auto shipClass = static_cast<uint32_t>(Rec(SA_MT_SHIP, sub).field[SA_TF_CLASS]);
        ASSERT_LT(shipClass, 32u) << d.ship;
        for (int32_t k = 0; k < 2; ++k)
            EXPECT_EQ((list->entries[k].flags >> shipClass) & 1u, k == d.port ? 1u : 0u) << d.ship << " port " << k;
    }
    QelVector hangar{}, freight{}, approach{}, axis{};
    ASSERT_EQ(O_GetPortPoints(&table->slots[0], &hangar, &approach, &axis), 1);
    ASSERT_EQ(O_GetPortPoints(&table->slots[1], &freight, &approach, &axis), 1);
    SectorObject* hauler = O_AllocObject(SA_GetTypeCodeByName("hauler"));
    ASSERT_NE(hauler, nullptr);
    // Compares the distance between the two port points with the hauler's radius, from a hauler
    // made only to be measured.
    EXPECT_GT(SA_VecDistance(&hangar, &freight), O_GetRadius(hauler));
    QelVector at{};
    QelMatrix facing{};
    O_InstWorldPose(table->slots[1].portInstance, &at, &facing);
    const QelVector toPost = O_UnitDirection(&freight, &post->instance->pos);
    // Dot product of the port's third matrix row with the unit direction to the post. If both are
    // in 16.16, the bound 65536 * 65000 asks for a cosine above 65000/65536, about 0.992.
    EXPECT_GT(int64_t{facing.m[8]} * toPost.x + int64_t{facing.m[9]} * toPost.y + int64_t{facing.m[10]} * toPost.z,
              int64_t{65536} * 65000);
}

}  // namespace

// The tables a rebuild found are written as a Components file that loads
// back to the same tables.
TEST_F(SpaceTypes, ARebuiltComponentsFileLoadsBackToTheSameTables) {
    // An empty set without Components.txt gives the rebuild no file to start from.
    Types(EmptyTypes());
    std::remove((game_.Path() + "/types/Components.txt").c_str());
    SA_StartComponentsRebuild();
    const int32_t laserBody = B3D_GetBodyID("ships\\kestrel");
    const int32_t dockBody = B3D_GetBodyID("stations\\pier");
    // Entries are allocated with the engine's allocator and tag, so the appended records can hold
    // them the way loaded ones do.
    auto entries = [](std::initializer_list<ComponentEntry> list) {
        auto* e = static_cast<ComponentEntry*>(
            Int_AllocMem(sizeof(ComponentEntry) * list.size(), Int_MemTag(14) | INT_MEM_ZERO_TAIL));
        std::copy(list.begin(), list.end(), e);
        return e;
    };
    // Two laser entries for one body, using the fraction 4096 (1/16) and the multiples 262144 and
    // -131072. The round trip shows the text form keeps values below one unit.
    ASSERT_TRUE(SA_AppendComponentRecord(
        0, ComponentRecord{laserBody, 2,
                           entries({ComponentEntry{1, {}, {65536, -131072, 4096, 0}, {0, 0, 262144, 0}},
                                    ComponentEntry{0, {}, {7, 8, 9, 0}, {}}})}));
    ASSERT_TRUE(SA_AppendComponentRecord(
        2, ComponentRecord{dockBody, 1, entries({ComponentEntry{0, {}, {0, 32768, -65536, 0}, {}}})}));
    // Finishing the rebuild writes Components.txt, and the reload below reads it back in place of
    // the rebuilt tables.
    SA_FinishComponentsRebuild();
    ASSERT_TRUE(game_.Exists("types/Components.txt"));
    SA_FreeObjectDB();
    ASSERT_EQ(SA_LoadObjectDB(&root_), 1);
    ASSERT_EQ(g_TypeDB.componentCounts[0], 1);
    // Type 1 had nothing appended, so it stays empty after the reload.
    ASSERT_EQ(g_TypeDB.componentCounts[1], 0);
    ASSERT_EQ(g_TypeDB.componentCounts[2], 1);
    const ComponentRecord& lasers = g_TypeDB.components[0][0];
    EXPECT_EQ(lasers.body, laserBody);
    ASSERT_EQ(lasers.count, 2);
    EXPECT_EQ(lasers.entries[0].flags, 1);
    EXPECT_EQ(lasers.entries[0].position.y, -131072);
    EXPECT_EQ(lasers.entries[0].position.z, 4096);
    EXPECT_EQ(lasers.entries[0].direction.z, 262144);
    EXPECT_EQ(lasers.entries[1].position.x, 7);
    const ComponentRecord& docks = g_TypeDB.components[2][0];
    EXPECT_EQ(docks.body, dockBody);
    ASSERT_EQ(docks.count, 1);
    // 32768 is 0.5 in 16.16, and a direction never given reads back as 0.
    EXPECT_EQ(docks.entries[0].position.y, 32768);
    EXPECT_EQ(docks.entries[0].direction.x, 0);
}
