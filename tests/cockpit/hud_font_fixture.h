// The HUD font ("Tahoma13") as a game folder holds it: cells of 16 x 13 from
// ' ', glyphs of a 3 x 5 pixel font drawn twice as large, with a width table;
// digits and a few letters.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/gamefolder.h"
#include "support/imagefixtures.h"

inline void WriteHudFont(const TempGameFolder& folder) {
    static const std::vector<std::pair<char, const char*>> kGlyphs = {
        {'0', "####.##.##.####"}, {'1', ".#.##..#..#.###"}, {'2', "###..#####..###"}, {'3', "###..####..####"},
        {'4', "#.##.####..#..#"}, {'5', "####..###..####"}, {'6', "####..####.####"}, {'7', "###..#..#..#..#"},
        {'8', "####.#####.####"}, {'9', "####.####..####"}, {'.', "............#.."}, {'-', "......###......"},
        {'K', "#.##.###.#.##.#"}, {'M', "#.########.##.#"}, {'k', "#.##.###.#.##.#"}, {'m', "#.########.##.#"},
        {'A', ".#.#.#####.##.#"}, {'B', "##.#.###.#.###."}, {'C', "####..#..#..###"},
    };
    // The sheet is 16 cells across and 6 down, 256 x 78 pixels, one cell for each character code
    // from 32 (' ') to 127.
    constexpr int kCellW = 16, kCellH = 13, kPerRow = 16, kRows = 6;
    std::vector<std::string> rows(kCellH * kRows, std::string(kCellW * kPerRow, '.'));
    // One width byte per cell; any character without a glyph keeps width 6.
    std::vector<uint8_t> widths(kPerRow * kRows, 6);
    for (const auto& [ch, bits] : kGlyphs) {
        // The cell index is the code minus 32: for '0' (48), g = 16, so cx = 0 and cy = 13, the
        // first cell of the second row.
        const int g = ch - 32, cx = (g % kPerRow) * kCellW, cy = (g / kPerRow) * kCellH;
        // Each '#' of the 5 rows of 3 becomes a 2 x 2 block, starting one pixel below the cell's
        // top, so a glyph fills rows 1 to 10 and columns 0 to 5 of its cell.
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                if (bits[r * 3 + c] == '#')
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            rows[static_cast<size_t>(cy + 1 + 2 * r + dy)][static_cast<size_t>(cx + 2 * c + dx)] = '#';
        // Drawn glyphs advance 7 pixels and the period only 3.
        widths[static_cast<size_t>(g)] = ch == '.' ? 3 : 7;
    }
    // The pointers stay valid because rows is not changed after this point.
    std::vector<const char*> lines;
    for (const std::string& r : rows) lines.push_back(r.c_str());
    folder.WriteBytes("F/Tahoma13.bmp", Bmp1(lines));
    folder.WriteBytes("F/Tahoma13.siz", widths);
}
