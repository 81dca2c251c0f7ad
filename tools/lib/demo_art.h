// The demo game's art, made by our own code: the model sources of its bodies
// (ships of two sides, the cockpit frame, the trading post, the gate,
// asteroids, sun, planet, bullet, missile, container, the background's star,
// nebula and dust bodies and the station's dock markers), the cut source of
// the trading post with its dock ports, and the textures they name. demogen
// writes them for the build; tests write them into game folders of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A model or cut source and where its converted file goes in the game folder:
// "v/00600" (".bod" follows) or "v/environments/nebulae/demo/..." for a body,
// "cut/00610" for a cut.
struct DemoArtSource {
    int32_t id;
    std::string file;
    std::string text;
};

struct DemoArtPicture {
    std::string name;           // the texture name the materials use; "dds/<name>.dds"
    int size;                   // width and height
    std::vector<uint32_t> rgb;  // 0xRRGGBB, rows top first
    // DXT1 with its mip levels, as the texture cache asks for opaque
    // textures; else plain texels of one level (the sky's faces, which are
    // only ever seen enlarged and whose dark gradients showed the blocks).
    bool compressed = true;
};

// The markers of the trading post's cut: its hangar's dock port, its freight
// pier's dock port (two dock dummies, each taking its own ship classes) and
// their approach points: bodies listed in BodyDummies, so they place ports
// and are never drawn.
constexpr int32_t kDemoArtDockPortBody = 670;
constexpr int32_t kDemoArtApproachBody = 671;
constexpr int32_t kDemoArtFreightPortBody = 668;
constexpr int32_t kDemoArtStationCut = 610;

// The sun's body: the radius of its disc, of the body's size; the rest is
// its glow.
constexpr double kDemoArtSunDisc = 0.3;

// The window in the cockpit's frame, through which the sector is seen, in
// the cockpit camera's terms (x / z and y / z at a lens of 1.0 across, the
// camera at the frame's origin): the far edges of its bars' and panels'
// inner faces. The cameras that see through it reach kDemoArtWindowSway
// further on every side, under the frame, so that the view never comes
// short of the frame's edges as it sways; the story gives them that much as
// their viewport and aspect ("View" in data/demo/L/trevanstory.sasm), and
// the target overlay, which takes the sector camera's viewport, is clipped
// to it.
constexpr double kDemoArtWindowHalfWidth = 1.92 / 2.1;
constexpr double kDemoArtWindowTop = 1.41 / 2.1;
constexpr double kDemoArtWindowBottom = -0.5 / 2.2;
constexpr double kDemoArtWindowSway = 0.015;
// The step in depth between overlapping pieces of the cockpit's frame (and
// between its overlapping screens, and from the screens to the frame), in
// the frame's units, the panels lying 2.0 ahead: some six steps of the depth
// buffer there, which a view tilted by a shake cannot blur.
constexpr double kDemoArtFrameStep = 0.01;

// The effects' sprites (effects.types): the flash and the engine glow.
constexpr int32_t kDemoArtFlashBody = 698;
constexpr int32_t kDemoArtGlowBody = 699;

// The cockpit's grid ("environments\\others\\grid", BodyData in
// data/types/art.types), whose strips lie a quarter of the cockpit's grid
// step apart in the world's units.
constexpr int32_t kDemoArtGridBody = 678;
constexpr int32_t kDemoArtGridCell = 100000;

// A body the cockpit finds by name (its BodyData row in data/types/art.types):
// its id, its file under "v" (".bod" follows), the name the cockpit asks for
// and the texture its square shows.
struct DemoArtHudBody {
    int32_t id;
    std::string file;
    std::string name;
    std::string texture;
};
std::vector<DemoArtHudBody> DemoArt_HudBodies();

std::vector<DemoArtSource> DemoArt_Models();
std::vector<DemoArtSource> DemoArt_Cuts();
std::vector<DemoArtPicture> DemoArt_Pictures();

// Writes every model source as "<folder>/<file>.model" and every cut source as
// "<folder>/<file>.cut" (folders made as needed); false with a reason.
bool DemoArt_WriteSources(const std::string& folder, std::string* error);
// Writes every picture as a DDS file into the folder.
bool DemoArt_WritePictures(const std::string& folder, std::string* error);
