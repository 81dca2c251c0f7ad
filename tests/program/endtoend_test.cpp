// The real `trevan` binary on the demo game folder, headless.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/main.h"
#include "program/pcalls.h"
#include "program/savegame.h"
#include "support/gamefolder.h"
#include "support/golden_image.h"
#include "support/program.h"
#include "tools/lib/demo_art.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The binary run on a copy of the demo folder named `copy` in the scratch
// folder (the run may write into it), with its saves in a data folder of the
// copy's own. Without "-o" the log is standard error.
struct DemoRun {
    fs::path folder;
    int status = -1;
    std::string log;
};
DemoRun RunDemo(const char* copy, const std::string& arguments, const std::function<void()>& prepare = {},
                const std::string& environment = "", int seconds = 120) {
    DemoRun run;
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    const char* scratch = std::getenv("TREVAN_TEST_SCRATCH");
    if (!binaryDir || !scratch) {
        ADD_FAILURE() << "TREVAN_BINARY_DIR and TREVAN_TEST_SCRATCH must be set";
        return run;
    }
    run.folder = fs::path(scratch) / copy;
    fs::remove_all(run.folder);
    fs::copy(fs::path(binaryDir) / "demo", run.folder, fs::copy_options::recursive);
    if (prepare) prepare();
    const std::string command = "cd '" + run.folder.string() + "' && " + environment + " XDG_DATA_HOME='" +
                                (run.folder / "data").string() + "' exec timeout " + std::to_string(seconds) + " '" +
                                (fs::path(binaryDir) / "trevan").string() + "' -noabout -window " + arguments +
                                " >log.txt 2>&1";
    run.status = std::system(command.c_str());
    run.log = ReadFile(run.folder / "log.txt");
    return run;
}

// The x, y and z a "Demo: <what> at x y z" line of the log gives; false
// when there is no such line.
bool Position(const std::string& log, const std::string& what, int64_t xyz[3]) {
    const std::string key = "Demo: " + what + " at ";
    const size_t at = log.find(key);
    if (at == std::string::npos) return false;
    std::istringstream in(log.substr(at + key.size(), log.find('\n', at) - at - key.size()));
    return static_cast<bool>(in >> xyz[0] >> xyz[1] >> xyz[2]);
}

// The number after `key` on its first line in the log, or -1.
int64_t NumberAfter(const std::string& log, const std::string& key) {
    const size_t at = log.find(key);
    if (at == std::string::npos) return -1;
    return std::strtoll(log.c_str() + at + key.size(), nullptr, 10);
}

// A game the player saved into slot 1: the engine started in a folder of
// its own saves its story's game there; the file's bytes.
std::string PlayersSave() {
    ProgramSession session;
    const std::string data = session.Folder().Path() + "/data";
    const FreshDataHome home(data);
    if (!P_LoadLocation(g_ProgramState->storyName) || P_Save(1, "Player", "Demo", 1) != 1) return "";
    return ReadFile(data + "/Veldrim/Trevan/save/Qel01.sav");
}

// The whole demo, headless: the intro (scene 6007) saves and loads its game
// and hands over to the demo game, whose scripted pilot (the flight test)
// plays 60 seconds of game time through the story's own key handling: it
// flies, presses F9 with nothing saved (the story says so and the game goes
// on), locks a target, fires, asks to dock as it nears the trading post,
// saves into slot 2, its own, and loads it, then the game ends normally;
// the hauler docks at a port of its own. The game the player saved in
// slot 1 is left as it was, byte for byte. A frame step of 100 ms of game time
// (TREVAN_FRAME_MS) makes the minute pass faster than real time where the
// engine has the switch; without it the run takes the minute. Nearly all of
// the run's cost is the software rasteriser's, frame by frame, so the step is
// a long one, ten frames a game second, at which the pilot still hits and
// docks. The rasteriser draws with its threads, as a player's run does: on
// the test processes' one thread its frames took twice the minute.
TEST(EndToEnd, TheDemoFliesItsScriptedGameAndEndsNormally) {
    const std::string rasteriser =
        "LP_NUM_THREADS=" + std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const std::string players = PlayersSave();
    ASSERT_FALSE(players.empty());
    const char* scratch = std::getenv("TREVAN_TEST_SCRATCH");
    ASSERT_NE(scratch, nullptr);
    const fs::path saves = fs::path(scratch) / "endtoend-demo" / "data" / "Veldrim" / "Trevan" / "save";
    const DemoRun run = RunDemo(
        "endtoend-demo", "-obj 9 -par 6007",
        [&] {
            fs::create_directories(saves);
            std::ofstream(saves / "Qel01.sav", std::ios::binary) << players;
        },
        rasteriser + " TREVAN_FRAME_MS=100", 400);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    const std::string& text = run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << text;

    size_t at = 0;
    for (const char* line : {" *** Trevan version 2.0 (",
                             "nach init video\n",
                             "nach init io\n",
                             "nach init audio\n",
                             "INIT: P_Init(); Anfang!\n",
                             "SB_LoadLocation() loading story file trevanintro",
                             "Demo: the ship's order answered 1\n",
                             "gameloop() Saving game 3 name Demo\n",
                             "gameloop() Loading game 3\n",
                             "main() Trying to load savegame #3\n",
                             "SB_LoadLocation() loading story file trevanintro",
                             "main() starting normal game game 1\n",
                             "SB_LoadLocation() loading story file trevanstory",
                             "Demo: the flight begins (test 1)\n",
                             "Demo: the player's ship starts at 0 0 0\n",
                             "Demo: pilot: full speed ahead\n",
                             "Demo: pilot: F9 with nothing saved\n",
                             "Demo: slot 2 holds no game to load\n",
                             "Demo: the ticker says Nothing saved in slot 2\n",
                             "Demo: after 6 s the player's ship is at ",
                             "Demo: target locked ",
                             "Demo: the player's lasers fired\n",
                             "Demo: pilot: d at ",
                             "Demo: the player asks the trading post to dock\n",
                             "Demo: the ticker says Docking requested\n",
                             "Demo: the player's ship docked, answered 1\n",
                             "Demo: the ticker says Docked at the trading post\n",
                             "Demo: after 60 s the player's ship is at ",
                             "Demo: saving slot 2\n",
                             "gameloop() Saving game 2 name Demo\n",
                             "Demo: saving slot 2 answered 1\n",
                             "Demo: the ticker says Game saved\n",
                             "Demo: loading slot 2\n",
                             "gameloop() Loading game 2\n",
                             "main() Trying to load savegame #2\n",
                             "SB_LoadLocation() loading story file trevanstory",
                             "Demo: the game loaded\n",
                             "Demo: the ticker says Game loaded\n",
                             "Demo: after the load the player's ship is at ",
                             "Demo: the flight test ends\n",
                             "EXIT(0)!!!\n"}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("Error loading savegame"), std::string::npos) << text;
    EXPECT_EQ(text.find("Loading game 2"), text.rfind("Loading game 2")) << text;  // only the load after the save
    EXPECT_EQ(text.find("Loading game 1"), std::string::npos) << text;
    // The space types load whole.
    EXPECT_EQ(text.find("Error loading"), std::string::npos) << text;
    for (const char* file : {"Globals", "Components", "WareLists", "TShips", "TShipsWrecks"})
        EXPECT_EQ(text.find(std::string("Can't read file types\\") + file + ".txt"), std::string::npos) << file;
    EXPECT_NE(text.find("Demo: saving slot 3 answered 1\n"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(run.folder / "data" / "Veldrim" / "Trevan" / "save" / "Qel03.sav"));
    EXPECT_TRUE(fs::exists(saves / "Qel02.sav"));
    EXPECT_TRUE(ReadFile(saves / "Qel01.sav") == players) << "the player's slot 1 was written";

    // The state the story logged: the ship flew ahead, a target was locked and
    // hit at, and the load brought back the ship where the save had it.
    int64_t flew[3] = {}, saved[3] = {}, loaded[3] = {};
    ASSERT_TRUE(Position(text, "after 6 s the player's ship is", flew)) << text;
    EXPECT_GT(flew[2], 0) << text;
    EXPECT_GT(NumberAfter(text, "Demo: target locked "), 0) << text;
    EXPECT_GT(NumberAfter(text, "Demo: lasers fired "), 0) << text;
    ASSERT_TRUE(Position(text, "after 60 s the player's ship is", saved)) << text;
    ASSERT_TRUE(Position(text, "after the load the player's ship is", loaded)) << text;
    EXPECT_EQ(std::vector<int64_t>(saved, saved + 3), std::vector<int64_t>(loaded, loaded + 3)) << text;
    EXPECT_NE(saved[2], 0) << text;
    // The AI ships followed their orders: the hauler docked, the first raider
    // left its starting point on its attack and its shots landed.
    EXPECT_NE(text.find("Demo: the hauler docked, answered 1\n"), std::string::npos) << text;
    // Each docked at a port of its own, the player's ship in the hangar and
    // the hauler apart from it, and the save reached every port slot of the
    // trading post.
    const int64_t playerPort = NumberAfter(text, "Demo: the player's ship docks at port ");
    const int64_t haulerPort = NumberAfter(text, "Demo: the hauler docks at port ");
    EXPECT_GE(playerPort, 0) << text;
    EXPECT_GE(haulerPort, 0) << text;
    EXPECT_NE(playerPort, haulerPort) << text;
    int64_t hauler[3] = {};
    ASSERT_TRUE(Position(text, "after 60 s the hauler is", hauler)) << text;
    EXPECT_NE(std::vector<int64_t>(saved, saved + 3), std::vector<int64_t>(hauler, hauler + 3)) << text;
    EXPECT_EQ(text.find("Skipped DockPort"), std::string::npos) << text;
    // The pilot asked to dock before the ship reached the post, not from
    // inside its ring and docking arm; and while the player sat in the
    // hangar the wingman waited outside and the raiders kept off: none of
    // their hulls (a ship's size is its reach from its middle) came into
    // the post, let alone through the hangar at its middle.
    const int64_t postSize = NumberAfter(text, " from the trading post, of size ");
    ASSERT_GT(postSize, 0) << text;
    EXPECT_GT(NumberAfter(text, "Demo: pilot: d at "), postSize) << text;
    EXPECT_GT(NumberAfter(text, "the wingman's and the raiders' hulls came "), postSize) << text;
    // The raiders' shots land on the player's side within the minute.
    EXPECT_NE(text.find("Demo: a raider's shot hit side A: raider "), std::string::npos) << text;
    // The ships' engines are heard: their bodies' sounds start as 3D sounds.
    EXPECT_NE(text.find("New 3d sound for (pri="), std::string::npos) << text;
    int64_t raider[3] = {};
    ASSERT_TRUE(Position(text, "after 60 s the first raider is", raider)) << text;
    EXPECT_NE(std::vector<int64_t>(raider, raider + 3), (std::vector<int64_t>{600000, 200000, 3300000})) << text;
    // No story function is missing and no story code failed (every ship the
    // story arms has the laser slot it mounts on).
    // The ticker had its texture for every word the story gave it.
    for (const char* failure :
         {"Unknown function", "Undefined function", "ILLEGAL", "Undefined System Call", "IntoContainer(", "No textebm"})
        EXPECT_EQ(text.find(failure), std::string::npos) << failure << "\n" << text;

    // The demo folder holds every file the engine asks for: a healthy run logs
    // no error or warning, so a real one stands out.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
    }
    // Errors are framed. The only framed line is the exit's: the ships'
    // orders re-plan on a delay of their own, without a framed notice.
    const std::string banner = "======================================\n";
    int exits = 0;
    for (size_t open = text.find(banner); open != std::string::npos;) {
        const size_t close = text.find(banner, open + banner.size());
        ASSERT_NE(close, std::string::npos) << text.substr(open);
        const std::string framed = text.substr(open + banner.size(), close - open - banner.size());
        if (framed == "EXIT(0)!!!\n") ++exits;
        else ADD_FAILURE() << framed;
        open = text.find(banner, close + banner.size());
    }
    EXPECT_EQ(exits, 1) << text;
    // The game's end answers the orders' tasks before the exit frees their ships.
    EXPECT_EQ(text.find("a task waits for a system call"), std::string::npos) << text;
    // The flight's minute (600 frames) in a log a player can read: what the
    // story and the engine had to say (a line for each raider's shot that
    // lands, several a second over the raid's twenty seconds), no
    // line for every frame drawn.
    const size_t begins = text.find("Demo: the flight begins"), ends = text.find("Demo: after 60 s");
    ASSERT_LT(begins, ends);
    const std::string minute = text.substr(begins, ends - begins);
    EXPECT_LT(std::count(minute.begin(), minute.end(), '\n'), 250) << minute;
    fs::remove_all(run.folder);
}

// The benchmark run ("-benchmark", the intro's scene 6628): the game measures
// ten seconds of its sector in view as scene 0 and ends, and the run's exit
// writes the report with the scene's frame rates and the frames' own figures.
TEST(EndToEnd, TheBenchmarkRunMeasuresTheSectorAndWritesItsReport) {
    const DemoRun run = RunDemo("endtoend-benchmark", "-benchmark", {}, "TREVAN_FRAME_MS=50", 400);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    const std::string& text = run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << text;
    size_t at = 0;
    for (const char* line : {"main() starting normal game game 1\n", "Demo: the flight begins (test 0)\n",
                             "Demo: the benchmark ends\n", "  Scene\t 00\t ", "Median frame time:\t "}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
        at = found;
    }
    const std::string report = ReadFile(run.folder / "qelperf.txt");
    for (const char* line : {"  Scene\t 00\t ", "Overall average framerate: ", "Median frame time:\t ",
                             "First frame after start: ", "Peak memory:\t\t "})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    // Scene 0 has a rate, and the frames were counted.
    const std::string scene = "  Scene\t 00\t ";
    ASSERT_NE(report.find(scene), std::string::npos) << report;
    EXPECT_GT(std::strtod(report.c_str() + report.find(scene) + scene.size(), nullptr), 0.0) << report;
    EXPECT_GT(NumberAfter(report, " ms over "), 100) << report;
    // The machine as it is: the processor's name, its whole memory (rounded
    // up to 16 MB), the vertex size the renderer draws with, and a maximum
    // rate over frames drawn in the scene (never the 1000 fps of a frame
    // measured before it began).
    const size_t cpu = report.find("CPU info: ");
    ASSERT_NE(cpu, std::string::npos) << report;
    EXPECT_NE(report[cpu + std::strlen("CPU info: ")], '\n') << report;
    const uint64_t bytes = uint64_t{static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES))} * sysconf(_SC_PAGESIZE);
    EXPECT_EQ(NumberAfter(report, "System memory: ["), static_cast<int64_t>(((bytes + 0xFFFFFF) >> 20) & ~0xFull))
        << report;
    EXPECT_GT(NumberAfter(report, "used Vertexsize :\t"), 0) << report;
    const size_t maximum = report.rfind(" maximum fps\n");
    ASSERT_NE(maximum, std::string::npos) << report;
    EXPECT_LT(std::strtod(report.c_str() + report.rfind('\t', maximum) + 1, nullptr), 1000.0) << report;
    EXPECT_EQ(text.find("Demo: the flight test ends"), std::string::npos) << text;
    // The log ends with the status the run ended with.
    const std::string banner = "======================================\n";
    const std::string last = banner + "EXIT(0)!!!\n" + banner;
    EXPECT_EQ(text.rfind(last), text.size() - last.size()) << text;
    fs::remove_all(run.folder);
}

// The save folder cannot be written: the log says where and why, the demo
// intro logs the save's answer and, with nothing saved, loads nothing; the
// run goes on to the flight test, whose own save fails too: the player's
// ticker says so and the test ends at once with its failure (reason 38)
// rather than wait for ever for a save to load.
TEST(EndToEnd, AFailedSaveIsLoggedAndTheFlightTestEndsWithItsFailure) {
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    const char* scratch = std::getenv("TREVAN_TEST_SCRATCH");
    ASSERT_TRUE(binaryDir && scratch);
    // A file where the save folder would be.
    const fs::path data = fs::path(scratch) / "endtoend-nosave" / "data" / "Veldrim" / "Trevan";
    const std::string rasteriser =
        "LP_NUM_THREADS=" + std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const DemoRun run = RunDemo(
        "endtoend-nosave", "-obj 9 -par 6007",
        [&] {
            fs::create_directories(data);
            std::ofstream(data / "save") << "not a folder";
        },
        rasteriser + " TREVAN_FRAME_MS=100", 400);
    const std::string& text = run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 38) << text;
    size_t at = 0;
    for (const std::string& line :
         {"File save\\Qel99.sav (" + (data / "save" / "Qel99.sav").string() +
              "): cannot open it for writing: Not a directory\n",
          std::string("P_Save(3,Demo): opening save\\Qel99.sav failed\n"),
          std::string("Demo: saving slot 3 answered 0\n"), std::string("Demo: the flight begins (test 1)\n"),
          std::string("Demo: saving slot 2 answered 0\n"), std::string("Demo: the ticker says Saving failed\n"),
          std::string("Demo: the flight test fails: saving slot 2 failed\n"), std::string("EXIT(38)!!!\n")}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("Loading game"), std::string::npos) << text;
    EXPECT_EQ(text.find("S_SystemMessage("), std::string::npos) << text;  // no box
    fs::remove_all(run.folder);
}

// The demo's configuration names no update page, so its start dialog's
// "Check for Updates" stays disabled rather than opening a made-up address.
TEST(EndToEnd, TheDemoNamesNoUpdateAddress) {
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    const std::string page = ReadFile(fs::path(binaryDir) / "demo" / "T" / "45910.txt");
    ASSERT_NE(page.find("\n1249 "), std::string::npos) << page;
    EXPECT_NE(page.find("\n1217 \"\"\n"), std::string::npos) << page;
}

// The pixels of a 32-bit TGA whose first row is at the top (as the screenshot
// writes it), 0xAARRGGBB; empty when it is not one.
std::vector<uint32_t> ReadScreenshot(const fs::path& path, int* width, int* height) {
    const std::string d = ReadFile(path);
    if (d.size() < 18 || d[2] != 2 || static_cast<uint8_t>(d[16]) != 32) return {};
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[i])); };
    *width = static_cast<int>(byte(12) | byte(13) << 8);
    *height = static_cast<int>(byte(14) | byte(15) << 8);
    const size_t start = 18 + byte(0);
    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    if (d.size() < start + count * 4 || !(byte(17) & 0x20)) return {};
    std::vector<uint32_t> pixels(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = start + i * 4;
        pixels[i] = 0xFF000000u | byte(at + 2) << 16 | byte(at + 1) << 8 | byte(at);
    }
    return pixels;
}

// Started with scene 6006 the intro captures its 30th frame: the scene it
// built through the engine calls, the cube body turned by 30 frame steps of
// 16 ms of game time (the intro turns it with the game clock), drawn on the
// camera's background.
TEST(EndToEnd, TheDemoIntroShowsItsTurningBody) {
    const DemoRun run = RunDemo("endtoend-demo-frame", "-obj 9 -par 6006", {}, "TREVAN_FRAME_MS=16");
    const std::string& text = run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << text;
    EXPECT_NE(text.find("EXIT(0)!!!\n"), std::string::npos) << text;

    const fs::path shot = run.folder / "data" / "Veldrim" / "Trevan" / "screenshots" / "trevanscreen00001.tga";
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = ReadScreenshot(shot, &width, &height);
    ASSERT_FALSE(pixels.empty()) << text;
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFFu; };
    constexpr uint32_t kBackground = 0x101848;  // the camera's clear colour
    for (auto [x, y] : {std::pair{4, 4}, {width - 5, 4}, {4, height - 5}, {width - 5, height - 5}})
        EXPECT_EQ(at(x, y), kBackground) << x << "," << y;
    EXPECT_NE(at(width / 2, height / 2), kBackground) << "the body at the centre";
    EXPECT_EQ(GoldenCompare("tests/program/golden/demo_intro_frame30.png", width, height, pixels), "");
    fs::remove_all(run.folder);
}

// The window of the cockpit view (above the panels) in a 1024 x 768 shot.
constexpr int kViewLeft = 60, kViewRight = 960, kViewTop = 50, kViewBottom = 490;
// The sight at the middle of the window, where the sector camera looks: the
// window's middle in the cockpit camera's terms, on a 4:3 screen.
const int kSightY = static_cast<int>(std::lround(384 - (kDemoArtWindowTop + kDemoArtWindowBottom) / 2 / 0.75 * 384));

// Bright spots of the view (stars; every channel above 170, 4 to 150 pixels)
// and how many of them are drawn out: the long axis of their spread more than
// twice the short one. A sky with a pole smears its stars into streaks
// toward it, and the pole's bright rings cross the view as arcs.
struct Spots {
    int spots = 0, drawnOut = 0;
};
Spots BrightSpots(const std::vector<uint32_t>& shot, int width) {
    const auto bright = [&](int x, int y) {
        const uint32_t p = shot[static_cast<size_t>(y) * width + x];
        return std::min({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) > 170;
    };
    Spots out;
    std::vector<char> seen(shot.size(), 0);
    for (int y = kViewTop; y < kViewBottom; ++y)
        for (int x = kViewLeft; x < kViewRight; ++x) {
            if (seen[static_cast<size_t>(y) * width + x] || !bright(x, y)) continue;
            std::vector<std::pair<int, int>> spot, open{{x, y}};
            seen[static_cast<size_t>(y) * width + x] = 1;
            while (!open.empty()) {
                const auto [a, b] = open.back();
                open.pop_back();
                spot.emplace_back(a, b);
                for (const auto& [c, d] : {std::pair{a + 1, b}, {a - 1, b}, {a, b + 1}, {a, b - 1}}) {
                    if (c < kViewLeft || c >= kViewRight || d < kViewTop || d >= kViewBottom) continue;
                    char& mark = seen[static_cast<size_t>(d) * width + c];
                    if (!mark && bright(c, d)) mark = 1, open.emplace_back(c, d);
                }
            }
            if (spot.size() < 4 || spot.size() > 150) continue;
            ++out.spots;
            double mx = 0, my = 0;
            for (const auto& [a, b] : spot) mx += a, my += b;
            const double n = static_cast<double>(spot.size());
            mx /= n, my /= n;
            double xx = 1.0 / 12, yy = 1.0 / 12, xy = 0;
            for (const auto& [a, b] : spot)
                xx += (a - mx) * (a - mx) / n, yy += (b - my) * (b - my) / n, xy += (a - mx) * (b - my) / n;
            const double half = (xx + yy) / 2, spread = std::sqrt(std::max(0.0, half * half - (xx * yy - xy * xy)));
            out.drawnOut += (half + spread) > 4 * (half - spread);
        }
    return out;
}

// The most pixels of the view's sky that lie on one straight hard edge: a
// step of 6 or more in brightness between a pixel's two neighbours, in
// sky-coloured surroundings (dark, or violet: not the stars, the grey rocks
// or the HUD), voting for the lines along the edge (a line every degree,
// every two pixels from the corner). A seam or the wedges of a pole make
// long straight edges; the nebula's clouds, the stars' halos and the rocks'
// shading make short or curved ones.
int LongestHardLine(const std::vector<uint32_t>& shot, int width) {
    const auto level = [&](int x, int y) {
        const uint32_t p = shot[static_cast<size_t>(y) * width + x];
        return static_cast<int>(std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}));
    };
    const auto sky = [&](int x, int y) {
        const uint32_t p = shot[static_cast<size_t>(y) * width + x];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF, l = std::max({r, g, b});
        return l < 150 && (l < 20 || 2 * g < std::max(r, b) + 10);
    };
    constexpr int kAngles = 180, kReach = 700;
    std::vector<int> votes(static_cast<size_t>(kAngles) * kReach * 2, 0);
    for (int y = kViewTop + 1; y < kViewBottom - 1; ++y)
        for (int x = kViewLeft + 1; x < kViewRight - 1; ++x) {
            const int gx = level(x + 1, y) - level(x - 1, y), gy = level(x, y + 1) - level(x, y - 1);
            if (std::abs(gx) < 6 && std::abs(gy) < 6) continue;
            bool around = true;
            for (int dy = -1; dy <= 1 && around; ++dy)
                for (int dx = -1; dx <= 1 && around; ++dx) around = sky(x + dx, y + dy);
            if (!around) continue;
            const int across = static_cast<int>(std::atan2(gy, gx) * 180 / std::numbers::pi + 360) % 180;
            for (int t = across - 6; t <= across + 6; ++t) {
                const int a = (t + kAngles) % kAngles;
                const double th = a * std::numbers::pi / 180;
                const int r = static_cast<int>(std::lround((x * std::cos(th) + y * std::sin(th)) / 2)) + kReach;
                ++votes[static_cast<size_t>(a) * kReach * 2 + static_cast<size_t>(r)];
            }
        }
    return *std::max_element(votes.begin(), votes.end());
}

// Started with scene 6008 the intro hands over to the demo game, which
// captures eight frames of its flight from the player's cockpit (at rest,
// just after the player fired at the locked target, after a turn, looking
// straight up, straight down, at the sun, at the planet and below the sun)
// and ends normally. A run with a fixed frame step repeats itself: its
// random numbers start from one seed whatever the clock says, so two runs
// place the same dust, the AI makes the same first moves, and the two
// pictures are the same pixel for pixel.
TEST(EndToEnd, TheDemoGamesCockpitShotRepeatsFrameForFrame) {
    std::vector<uint32_t> shots[2], fired, turned, up, down, sun, planet, belowSun;
    int width = 0, height = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const DemoRun run =
            RunDemo(i == 0 ? "endtoend-cockpit-a" : "endtoend-cockpit-b", "-obj 9 -par 6008", {}, "TREVAN_FRAME_MS=50");
        const std::string& text = run.log;
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << text;
        size_t at = 0;
        for (const char* line :
             {"SB_LoadLocation() loading story file trevanstory", "Demo: the flight begins (test 0)\n",
              "Demo: the cockpit view is captured\n", "Demo: the player's lasers fired\n",
              "Demo: the cockpit view is captured\n", "Demo: the cockpit view is captured\n",
              "Demo: the cockpit view is captured\n", "Demo: the cockpit view is captured\n",
              "Demo: the cockpit view is captured\n", "Demo: the cockpit view is captured\n",
              "Demo: the cockpit view is captured\n", "EXIT(0)!!!\n"}) {
            const size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
            at = found;
        }
        const fs::path taken = run.folder / "data" / "Veldrim" / "Trevan" / "screenshots";
        shots[i] = ReadScreenshot(taken / "trevanscreen00001.tga", &width, &height);
        ASSERT_FALSE(shots[i].empty()) << text;
        if (i == 0) {
            int w = 0, h = 0;
            fired = ReadScreenshot(taken / "trevanscreen00002.tga", &w, &h);
            turned = ReadScreenshot(taken / "trevanscreen00003.tga", &w, &h);
            up = ReadScreenshot(taken / "trevanscreen00004.tga", &w, &h);
            down = ReadScreenshot(taken / "trevanscreen00005.tga", &w, &h);
            sun = ReadScreenshot(taken / "trevanscreen00006.tga", &w, &h);
            planet = ReadScreenshot(taken / "trevanscreen00007.tga", &w, &h);
            belowSun = ReadScreenshot(taken / "trevanscreen00008.tga", &w, &h);
            for (const auto* shot : {&fired, &turned, &up, &down, &sun, &planet, &belowSun})
                ASSERT_EQ(shot->size(), shots[0].size()) << text;
        }
        fs::remove_all(run.folder);
    }
    ASSERT_EQ(shots[0].size(), shots[1].size());
    size_t differing = 0;
    for (size_t p = 0; p < shots[0].size(); ++p) differing += shots[0][p] != shots[1][p];
    EXPECT_EQ(differing, 0u) << "of " << width << " x " << height;
    // The radar (the middle screen) shows the objects within the scanner's
    // range by side: the raiders in red, side A's ships, the trading post and
    // the gate in light blue.
    ASSERT_EQ(width, 1024);
    int red = 0, blue = 0;
    for (int y = 526; y < 758; ++y)
        for (int x = 396; x < 628; ++x) {
            const uint32_t p = shots[0][static_cast<size_t>(y) * width + x];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            red += r > 200 && g < 120 && b < 120;
            blue += b > 200 && g > 200 && r < 200;
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(blue, 100);
    // The sector through the cockpit frame, the overlay's icons, brackets
    // and shield bars on the objects in view, the sight at the centre and the
    // HUD's render textures on the frame's screens: the radar's rings low in
    // the middle with the objects around, the status panel's bars on the
    // right, the target panel and the strip that names its target, empty
    // without a target, on the left and the ticker's band, empty until the
    // story has a word, along the bottom edge.
    EXPECT_EQ(GoldenCompare("tests/program/golden/demo_cockpit_frame20.png", width, height, shots[0]), "");

    // Through the window (above the panels): the fired bolt shows as a
    // small green glow at the sight, which the view at rest has not; the
    // stars stay where they are while the ship does not turn, and move when
    // it has turned.
    const auto count = [&](const std::vector<uint32_t>& shot, auto&& test) {
        int n = 0;
        for (int y = 50; y < 490; ++y)
            for (int x = 60; x < 960; ++x) {
                const uint32_t p = shot[static_cast<size_t>(y) * width + x];
                n += test(static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                          static_cast<int>(p & 0xFF), static_cast<size_t>(y) * width + x);
            }
        return n;
    };
    const auto bolt = [](int r, int g, int b, size_t) { return g > 150 && g > r + 30 && g > b + 30; };
    EXPECT_LT(count(shots[0], bolt), 10);
    EXPECT_GT(count(fired, bolt), 50);
    // The target overlay marks the objects in view, the raiders with red
    // brackets before anything is locked; once a raider is locked the HUD's
    // marker brackets it in its deep red, which nothing else on the view has.
    const auto hostile = [](int r, int g, int b, size_t) { return r > 150 && g < r - 80 && b < r - 80; };
    const auto marker = [](int r, int g, int b, size_t) { return r > 150 && g < 40 && b < 40; };
    EXPECT_GT(count(shots[0], hostile), 30);
    EXPECT_EQ(count(shots[0], marker), 0);
    EXPECT_GT(count(fired, marker), 60);
    const auto star = [](const std::vector<uint32_t>& shot, size_t at) {
        const uint32_t p = shot[at];
        return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
    };
    const int stars = count(shots[0], [&](int, int, int, size_t at) { return star(shots[0], at); });
    const auto kept = [&](const std::vector<uint32_t>& later) {
        return count(shots[0], [&](int, int, int, size_t at) { return star(shots[0], at) && star(later, at); });
    };
    ASSERT_GT(stars, 100);
    EXPECT_GT(kept(fired), stars * 8 / 10);
    EXPECT_LT(kept(turned), stars / 2);

    // The sky is whole whichever way the ship looks: straight up and down
    // there is no pole that the nebula pinches into, no seam across the view
    // (the turned view has the sky's cube edge in it), and the stars are
    // round spots, not streaks.
    const std::pair<const char*, const std::vector<uint32_t>*> views[] = {
        {"at rest", &shots[0]}, {"turned", &turned}, {"up", &up}, {"down", &down}};
    for (const auto& [name, shot] : views) {
        SCOPED_TRACE(name);
        const Spots spots = BrightSpots(*shot, width);
        EXPECT_GE(spots.spots, 10);
        EXPECT_LE(spots.drawnOut, spots.spots / 5);
        EXPECT_LT(LongestHardLine(*shot, width), 90);
    }
    EXPECT_EQ(GoldenCompare("tests/program/golden/demo_cockpit_up.png", width, height, up), "");
    EXPECT_EQ(GoldenCompare("tests/program/golden/demo_cockpit_down.png", width, height, down), "");

    // The target overlay marks what the sector camera sees in the window and
    // nothing outside it: its camera takes that camera's viewport. Below the
    // sun, which stands just above the window, neither its icon nor its
    // bracket lies on the frame's bars (grey: a mark is coloured), as they
    // did when the sector was seen across the whole screen behind the frame.
    const auto marksOnTheFrame = [&](const std::vector<uint32_t>& shot) {
        int n = 0;
        const auto coloured = [&](int x, int y) {
            const uint32_t p = shot[static_cast<size_t>(y) * width + x];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            return std::max({r, g, b}) - std::min({r, g, b}) > 60;
        };
        for (int y = 2; y < 38; ++y)
            for (int x = 2; x < width - 2; ++x) n += coloured(x, y);
        for (int y = 40; y < 500; ++y)
            for (int x : {8, 16, 24, 32, width - 33, width - 25, width - 17, width - 9}) n += coloured(x, y);
        return n;
    };
    const std::pair<const char*, const std::vector<uint32_t>*> all[] = {
        {"at rest", &shots[0]}, {"fired", &fired}, {"turned", &turned}, {"up", &up},
        {"down", &down},        {"sun", &sun},     {"planet", &planet}, {"below the sun", &belowSun}};
    for (const auto& [name, shot] : all) EXPECT_EQ(marksOnTheFrame(*shot), 0) << name;

    // Turned to where the sun's light comes from, the player sees the sun
    // at the sight: a white disc in a warm glow that fades into the sky.
    // Turned to the planet, a ball of ocean and land, brighter on the side
    // toward the sun (up and to the right). Before, both were specks too
    // small to be drawn, and nothing but their HUD markers showed.
    struct Around {
        int white = 0;                // white pixels within 24 of the sight
        int globe = 0;                // ocean or land within 45, off the sight
        double toSun = 0, away = 0;   // within 45: upper right, lower left
        double ring = 0, beyond = 0;  // 20 to 40 from the sight, 60 to 90
    };
    const auto around = [&](const std::vector<uint32_t>& shot) {
        Around a;
        int toSun = 0, away = 0, ring = 0, beyond = 0;
        for (int dy = -90; dy <= 90; ++dy)
            for (int dx = -90; dx <= 90; ++dx) {
                const uint32_t p = shot[static_cast<size_t>(kSightY + dy) * width + 512 + dx];
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF, sum = r + g + b;
                const double d = std::hypot(dx, dy);
                a.white += d <= 24 && std::min({r, g, b}) >= 250;
                if (d >= 20 && d <= 40) a.ring += sum, ++ring;
                if (d >= 60 && d <= 90) a.beyond += sum, ++beyond;
                if (d > 45 || (std::abs(dx) < 24 && std::abs(dy) < 24)) continue;  // the sight and its marker
                a.globe += b > r + 40 || (g > b && r > 40 && g > 60);
                if (dx > 0 && dy < 0) a.toSun += sum, ++toSun;
                if (dx < 0 && dy > 0) a.away += sum, ++away;
            }
        a.ring /= ring, a.beyond /= beyond, a.toSun /= toSun, a.away /= away;
        return a;
    };
    const Around atRest = around(shots[0]), atSun = around(sun), atPlanet = around(planet);
    EXPECT_GT(atSun.white, 300);
    EXPECT_LT(atRest.white, 20);
    EXPECT_LT(atPlanet.white, 20);
    EXPECT_GT(atSun.ring, atSun.beyond + 60);
    EXPECT_GT(atPlanet.globe, 3000);
    EXPECT_LT(atSun.globe, 500);
    EXPECT_GT(atPlanet.toSun, atPlanet.away + 60);
}

// Waits up to `seconds` for the child to end; its wait status, or -1.
int WaitFor(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// The binary started in `folder` with `arguments` and the environment's
// `variables` added, sent `sig` once its log shows `ready`; its wait status
// (-1 when it did not end within a minute after the signal) and its log.
struct StoppedRun {
    int status = -1;
    std::string log;
};
StoppedRun RunUntilSignal(const std::string& folder, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& variables, const std::string& ready, int sig) {
    StoppedRun run;
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    if (!binaryDir) {
        ADD_FAILURE() << "TREVAN_BINARY_DIR must be set";
        return run;
    }
    const std::string binary = (fs::path(binaryDir) / "trevan").string();
    const std::string log = folder + "/log" + std::to_string(sig) + ".txt";
    std::vector<std::string> words = {binary, "-noabout", "-window"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    if (pid == 0) {
        // A shell may start background jobs with SIGINT ignored; a terminal would not.
        signal(sig, SIG_DFL);
        if (chdir(folder.c_str()) != 0) _exit(126);
        for (const std::string& v : variables) putenv(const_cast<char*>(v.c_str()));
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    bool running = false;
    for (int i = 0; i < 4800 && !running; ++i) {
        running = ReadFile(log).find(ready) != std::string::npos;
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(running) << ReadFile(log);
    kill(pid, sig);
    run.status = WaitFor(pid, 60);
    if (run.status == -1) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    run.log = ReadFile(log);
    return run;
}

// The end a stop signal gives: status 0, the log naming the signal, then the
// exit's last line.
void ExpectEndedBy(const StoppedRun& run, int sig) {
    ASSERT_NE(run.status, -1) << "still running after the signal\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status << "\n" << run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
    const size_t named =
        run.log.find(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + " received: the program ends\n");
    EXPECT_NE(named, std::string::npos) << run.log;
    EXPECT_GT(run.log.find("EXIT(0)!!!\n"), named) << run.log;
    EXPECT_NE(run.log.find("EXIT(0)!!!\n"), std::string::npos) << run.log;
}

// Ctrl+C in a terminal (SIGINT) and a service manager's stop (SIGTERM) take
// the window's close path: the orderly exit with reason 0, whatever the story
// is doing.
TEST(EndToEnd, StopSignalsEndTheRunInOrder) {
    TempGameFolder folder;
    WriteStory(folder, "trevanintro", kQuietIntroStory);  // never asks to end
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        ExpectEndedBy(RunUntilSignal(folder.Path(), {}, {}, "SB_LoadLocation() loading story file trevanintro", sig),
                      sig);
    }
}

// Ctrl+C in the demo's flight, with the ships on their orders: the story
// ends as at its last frame, its "Stop" ending the orders, before the exit
// frees the ships; no task is left waiting on one.
TEST(EndToEnd, AStopSignalEndsTheDemosOrdersFirst) {
    const char* binaryDir = std::getenv("TREVAN_BINARY_DIR");
    const char* scratch = std::getenv("TREVAN_TEST_SCRATCH");
    ASSERT_TRUE(binaryDir && scratch);
    const fs::path copy = fs::path(scratch) / "endtoend-demo-stopped";
    fs::remove_all(copy);
    fs::copy(fs::path(binaryDir) / "demo", copy, fs::copy_options::recursive);
    const StoppedRun run = RunUntilSignal(copy.string(), {"-obj", "9", "-par", "6007"},
                                          {"TREVAN_FRAME_MS=100", "XDG_DATA_HOME=" + (copy / "data").string()},
                                          "Demo: the player's lasers fired\n", SIGINT);
    ExpectEndedBy(run, SIGINT);
    EXPECT_EQ(run.log.find("waits for a system call"), std::string::npos) << run.log;
}

}  // namespace
