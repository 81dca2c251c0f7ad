// The cockpit's save-game section ("INS "): the system's settings and, per
// cockpit in key order, a block of 1348 bytes, its entry list (the slots of
// its target overlay's entries) and its lights, with every pointer written
// as the id of what it points to.
#pragma once

#include <cstdint>

#include "cockpit/cockpits.h"

struct QelFile;

constexpr uint32_t IC_SAVE_HEADER_BYTES = 40;
constexpr uint32_t IC_SAVE_BLOCK_BYTES = 1348;
// The largest entry list a cockpit record may carry: the slots of as many
// target overlay entries as a sector could show.
constexpr uint32_t IC_SAVE_MAX_ENTRIES = 3 * 65536;

// Writes the section of g_CockpitSystem; 1, or 0 after its line when a write fails.
int ID_Save(QelFile* file);
// Writes one cockpit record; 0 when a write fails.
int IC_Save(const Cockpit* cockpit, QelFile* file);
// Reads the section into g_CockpitSystem: the cockpits are built aside and
// enter the system once the whole section is read, so a damaged one (tags,
// sizes, counts, ids) fails with its line and leaves the system as it was;
// 1 when loaded.
int ID_Load(QelFile* file);
// Reads one cockpit record ("ICOC" on) into a freshly constructed cockpit:
// the record is checked whole before the cockpit takes it; 1, or 0 after its
// line (the cockpit then as constructed).
int IC_Load(Cockpit* cockpit, QelFile* file);
