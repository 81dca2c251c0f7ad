#include "space/collisions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "base/fixmath.h"
#include "base/general.h"
#include "base/log.h"
#include "base/random.h"
#include "cockpit/cockpits.h"
#include "cockpit/effects.h"
#include "scene/instcoll.h"
#include "scene/records.h"
#include "script/context.h"
#include "script/interpreter.h"
#include "script/tasks.h"
#include "space/behaviour.h"
#include "space/flight.h"
#include "space/kill.h"
#include "space/movement.h"
#include "space/objects.h"
#include "space/orders.h"
#include "space/queries.h"
#include "space/typesdb.h"
#include "space/utility.h"
#include "system/clock.h"
#include "system/forcefeedback.h"

namespace {

constexpr uint32_t kLogHits = 4;
constexpr uint32_t kLogWarning = 4096;
constexpr uint32_t kLogPairs = 8192;
constexpr int64_t kPlanetDivisor = int64_t{1200000} * 22500;
constexpr int64_t kPlanetFloor = 200;
constexpr int64_t kCollisionFloor = 100;
constexpr int64_t kCollisionDivisor = 100000;
constexpr int16_t kKillCollision = 3;
constexpr int16_t kKillBullet = 2;
constexpr int16_t kKillMissile = 5;
constexpr int32_t kGateNoWarp = 4;  // the gate subtype ships never warp through

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

int32_t Id(const SectorObject* o) { return static_cast<int32_t>(o->id); }

bool IsShip(const SectorObject* o) { return o->mainType == SA_MT_SHIP; }
bool IsShot(const SectorObject* o) { return o->mainType == SA_MT_BULLET || o->mainType == SA_MT_MISSILE; }

int32_t TypeField(const SectorObject* o, int32_t field) {
    const TypeRecord* t = O_GetTypeRecord(o);
    return t ? t->field[field] : 0;
}

// The state of the sector's pass: the script engine's count of story runs
// as the pass began and at the last check of a pair (story code runs from
// the pass's own callbacks and from deeper down: an impact's breakup, a
// kill's unlink), and whether the pass has to end because a story ended a
// pair's object.
struct PassState {
    SectorObject* sector = nullptr;
    uint32_t runsAtStart = 0;
    uint32_t runsChecked = 0;
    bool ended = false;
};
PassState* s_pass = nullptr;

// A story callback on an object's event object; the pass checks the pair after it.
void Raise(uint32_t storyObject, SE_Event name, int32_t argc, const int32_t* args) {
    if (storyObject) SA_RunStory(storyObject, name, argc, args);
}

// Whether an object of a pair still stands after story code: found again
// under its ID with an instance (in the pass's sector while a pass runs),
// and not killed. A freed record keeps its memory until the outermost pass
// ends, so reading its ID here is safe.
bool Stands(const SectorObject* o) {
    return SA_FindAgain(o->id, s_pass ? s_pass->sector : nullptr) == o && !(o->flags & SA_FLAG_KILLED);
}

// After a callback: whether both objects still stand.
bool PairStands(const SectorObject* a, const SectorObject* b) {
    if (!s_pass) return Stands(a) && Stands(b);
    if (s_pass->ended) return false;
    const uint32_t runs = SE_StoryRuns();
    if (runs == s_pass->runsChecked) return true;
    s_pass->runsChecked = runs;
    for (const SectorObject* o : {a, b}) {
        if (Stands(o)) continue;
        Qel_DPrintf(0, "S_CheckCollisions(#%d, #%d) %s Object #%d already killed!\n", Id(a), Id(b), SA_ScriptPosition(),
                    Id(o));
        s_pass->ended = true;
        return false;
    }
    return true;
}

const QelVector& Pos(const SectorObject* o) { return o->instance->pos; }

// ---------------------------------------------------------------- contacts

// Two bodies that touch again within this time are still in the same
// contact: a ship resting against a hull, pushed out and pressed back by
// its engines, takes one collision's damage, not one a frame.
constexpr int32_t kContactMs = 1000;

struct Contact {
    uint32_t low, high;  // the pair's object IDs
    int32_t time;        // game time it last touched
};
// The contacts of the last second: as many as pairs touched in it.
std::vector<Contact> s_contacts;

bool Recent(const Contact& c, int32_t now) {
    const int32_t age = S_ClockDiff(now, c.time);
    return age >= 0 && age <= kContactMs;
}

void ForgetOldContacts() {
    const int32_t now = SA_Now();
    std::erase_if(s_contacts, [now](const Contact& c) { return !Recent(c, now); });
}

// Notes that the two touch now; true when this starts a contact.
bool NewContact(const SectorObject* a, const SectorObject* b) {
    const uint32_t low = std::min(a->id, b->id), high = std::max(a->id, b->id);
    const int32_t now = SA_Now();
    for (Contact& c : s_contacts) {
        if (c.low != low || c.high != high) continue;
        const bool recent = Recent(c, now);
        c.time = now;
        return !recent;
    }
    s_contacts.push_back(Contact{low, high, now});
    return true;
}

bool Eligible(const SectorObject* o, bool shipsOnly) {
    if (o->flags & SA_FLAGS_NOT_COLLIDING) return false;
    if (o->flags2 & SA_FLAG2_NO_COLLISION) return false;
    return !shipsOnly || IsShip(o);
}

// A ship on its way into the partner's hangar (flying in, landing) or out
// of it, or the partner on its way into or out of the ship's: the way
// passes through the carrier's hull.
bool Docking(const SectorObject* a, const SectorObject* b) {
    for (const auto& [s, p] : {std::pair{a, b}, std::pair{b, a}}) {
        const ShipData* d = O_ShipData(const_cast<SectorObject*>(s));
        if (!d || d->OrderTarget != p) continue;
        if (d->CourseType == VER_FLYINTO || d->CourseType == VER_LAND || d->CourseType == VER_CLEARHANGAR) return true;
    }
    return false;
}

// A shot and what it never hits: its shooter, and a missile's launcher.
bool OwnShot(SectorObject* shot, const SectorObject* other) {
    if (const BulletData* b = O_BulletData(shot)) return b->owner == other;
    if (const MissileData* m = O_MissileData(shot)) return m->launcher == other || shot->parent == other;
    return false;
}

void KillWithStory(SectorObject* victim, SectorObject* killer, int16_t kind) {
    if (victim->flags & SA_FLAG_KILLED) return;
    const int32_t args[3] = {kind, killer ? Id(killer) : 0, 0};
    const uint32_t id = victim->id;
    Raise(victim->eventObject, "KilledBy", 3, args);
    // The kill needs no instance: one the story left without it still dies.
    if (SA_LookupObject(id) == victim && !(victim->flags & SA_FLAG_KILLED)) SS_KillObject(victim, kind, killer, 0);
}

// ---------------------------------------------------------------- pair search

// Whether the pair goes on to the pair handling: the rule of the pass.
bool Candidate(const S_PairEntry& a, const S_PairEntry& b) {
    if (a.beam || b.beam || (a.bullet && b.bullet)) return false;
    if (a.planet || b.planet || (a.ship && b.holder) || (b.ship && a.holder)) return true;
    const int64_t reach = int64_t{a.r} + b.r;
    return std::llabs(int64_t{a.x} - b.x) < reach && std::llabs(int64_t{a.y} - b.y) < reach &&
           std::llabs(int64_t{a.z} - b.z) < reach;
}

// A grid of cubic cells for each power of two: an object lives at the level
// whose cell is at least its diameter, in the cell of its centre, so two
// objects whose boxes overlap lie in neighbouring cells of the coarser one's
// level. A cell's key holds z, then y, then x, each in a field just wide
// enough for the cells the level's objects span, counted from one below the
// lowest: the cells of one level sorted by key run row by row, the three
// neighbouring cells of a row are one run of keys, and a neighbouring row is
// the key plus a constant, reached by a cursor that only moves forward.
constexpr int kLevels = 34;  // diameters reach 2^33
constexpr int kMaxFieldBits = 21;

int Level(int32_t r) {
    const uint64_t diameter = 2 * static_cast<uint64_t>(std::max(r, 0));
    return diameter <= 1 ? 0 : static_cast<int>(std::bit_width(diameter - 1));
}

// An object in the grid: its cell's key, and what the pair test reads of it,
// so that a scan reads the sorted cells alone.
struct Cell {
    uint64_t key;
    int32_t x, y, z, r;
    uint32_t entry;
    bool bullet;
};

// The box of a set of objects' centres.
struct Bounds {
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    void Add(const Bounds& b) {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], b.lo[k]), hi[k] = std::max(hi[k], b.hi[k]);
    }
};

// The same box as corner words: a local one stays in registers.
struct Corners {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, z0 = INT32_MAX;
    int32_t x1 = INT32_MIN, y1 = INT32_MIN, z1 = INT32_MIN;
    void Add(const S_PairEntry& e) {
        x0 = std::min(x0, e.x), y0 = std::min(y0, e.y), z0 = std::min(z0, e.z);
        x1 = std::max(x1, e.x), y1 = std::max(y1, e.y), z1 = std::max(z1, e.z);
    }
};

// Adds a run of objects of one level to the level's count and box.
void EndRun(size_t* start, Bounds* box, int level, size_t count, Corners c) {
    start[level + 1] += count;
    Bounds& b = box[level];
    b.lo[0] = std::min(b.lo[0], c.x0), b.lo[1] = std::min(b.lo[1], c.y0), b.lo[2] = std::min(b.lo[2], c.z0);
    b.hi[0] = std::max(b.hi[0], c.x1), b.hi[1] = std::max(b.hi[1], c.y1), b.hi[2] = std::max(b.hi[2], c.z1);
}

// Where the keys of a set of objects start, the cell size that keeps each
// axis within its field (coarser than the level where the set spans more
// than 2^21 cells: a larger cell still holds every overlap), and the width
// of each field: room for one cell beyond the highest, so that the
// neighbours of every cell have keys of their own.
struct KeyFrame {
    int shift;
    int64_t low[3];
    int bits[3];
    uint64_t rowY, rowZ;
    KeyFrame(const Bounds& box, int level) : shift(level) {
        const auto fits = [&] {
            for (int k = 0; k < 3; ++k)
                if ((int64_t{box.hi[k]} >> shift) - (int64_t{box.lo[k]} >> shift) + 3 >= int64_t{1} << kMaxFieldBits)
                    return false;
            return true;
        };
        while (!fits()) ++shift;
        for (int k = 0; k < 3; ++k) {
            low[k] = (int64_t{box.lo[k]} >> shift) - 1;
            bits[k] =
                static_cast<int>(std::bit_width(static_cast<uint64_t>((int64_t{box.hi[k]} >> shift) - low[k] + 1)));
        }
        rowY = uint64_t{1} << bits[0];
        rowZ = rowY << bits[1];
    }
    int KeyBits() const { return bits[0] + bits[1] + bits[2]; }
    Cell At(const S_PairEntry& e, uint32_t index) const {
        const auto field = [&](int32_t c, int k) { return static_cast<uint64_t>((int64_t{c} >> shift) - low[k]); };
        return Cell{field(e.z, 2) << (bits[0] + bits[1]) | field(e.y, 1) << bits[0] | field(e.x, 0),
                    e.x,
                    e.y,
                    e.z,
                    e.r,
                    index,
                    e.bullet};
    }
};

// Sorts by key(v), which is below 2^bits: the values go into buckets by the
// top bits of their keys, about as many buckets as values, and each bucket
// is sorted on its own (most hold one or two). Its time grows with the
// values where they spread, and stays that of a comparison sort where they
// crowd. `spare` and `counts` are room it reuses.
template <class T, class Key>
void SortBy(std::vector<T>& v, std::vector<T>& spare, std::vector<uint32_t>& counts, int bits, Key key) {
    const auto less = [&](const T& a, const T& b) { return key(a) < key(b); };
    const size_t n = v.size();
    constexpr size_t kSmall = 16;
    if (n <= kSmall || bits <= 0) {
        std::sort(v.begin(), v.end(), less);
        return;
    }
    const int digit = std::min(bits, std::clamp(static_cast<int>(std::bit_width(n)), 1, 16));
    const int shift = bits - digit;
    const size_t buckets = size_t{1} << digit;
    counts.assign(buckets + 1, 0);
    for (const T& x : v) ++counts[(key(x) >> shift) + 1];
    for (size_t d = 0; d < buckets; ++d) counts[d + 1] += counts[d];
    spare.resize(n);
    for (const T& x : v) spare[counts[key(x) >> shift]++] = x;
    v.swap(spare);
    // Bucket d now ends at counts[d] and starts where d - 1 ends.
    size_t begin = 0;
    for (size_t d = 0; d < buckets; ++d) {
        const size_t end = counts[d];
        if (end - begin > kSmall) {
            std::sort(v.begin() + begin, v.begin() + end, less);
        } else {
            for (size_t i = begin + 1; i < end; ++i)
                for (size_t j = i; j > begin && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
        }
        begin = end;
    }
}

// Sorted cells end with one whose key no cell reaches, so that scans need
// no bounds.
constexpr uint64_t kEnd = UINT64_MAX;

// The pair of two grid objects when their boxes overlap: the pair rule for
// objects that are neither planets nor beams (a ship and a holder always
// pair, and are handed on before the search).
inline void Test(std::vector<uint64_t>& out, const Cell& a, const Cell& b) {
    const int64_t reach = int64_t{a.r} + b.r;
    if (std::llabs(int64_t{a.x} - b.x) >= reach || std::llabs(int64_t{a.y} - b.y) >= reach ||
        std::llabs(int64_t{a.z} - b.z) >= reach || (a.bullet && b.bullet))
        return;
    out.push_back(a.entry < b.entry ? uint64_t{a.entry} << 32 | b.entry : uint64_t{b.entry} << 32 | a.entry);
}

// Tests the query with every cell from key `from` to from + 2 (x - 1 to
// x + 1 of one row), moving the cursor up to the run; queries come in
// increasing key order.
inline void TestRun(std::vector<uint64_t>& out, const Cell& query, const Cell*& cursor, uint64_t from) {
    while (cursor->key < from) ++cursor;
    for (const Cell* c = cursor; c->key <= from + 2; ++c) Test(out, query, *c);
}

// Pairs within one level: each pair of neighbouring cells once, from the
// cell that comes first (the next cell of the row, and the row after it and
// the three of the next plane).
void PairsWithin(std::vector<uint64_t>& out, const std::vector<Cell>& home, const KeyFrame& frame) {
    const uint64_t y = frame.rowY, z = frame.rowZ;
    const Cell *c0 = home.data(), *c1 = c0, *c2 = c0, *c3 = c0;
    for (const Cell* c = home.data(); c->key != kEnd; ++c) {
        for (const Cell* m = c + 1; m->key <= c->key + 1; ++m) Test(out, *c, *m);
        TestRun(out, *c, c0, c->key + y - 1);
        TestRun(out, *c, c1, c->key + z - y - 1);
        TestRun(out, *c, c2, c->key + z - 1);
        TestRun(out, *c, c3, c->key + z + y - 1);
    }
}

// Pairs of finer objects (their cells taken at this level) with the objects
// that live at this level: all nine neighbouring rows.
void PairsAcross(std::vector<uint64_t>& out, const std::vector<Cell>& queries, const std::vector<Cell>& home,
                 const KeyFrame& frame) {
    const Cell* cursors[9];
    std::fill(cursors, cursors + 9, home.data());
    for (const Cell* q = queries.data(); q->key != kEnd; ++q)
        for (int r = 0; r < 9; ++r)
            TestRun(out, *q, cursors[r],
                    q->key + (r / 3) * frame.rowZ + (r % 3) * frame.rowY - frame.rowZ - frame.rowY - 1);
}

// What a search keeps from one pass to the next: the room of its lists.
struct SearchRoom {
    std::vector<uint32_t> ships, byLevel, counts;
    std::vector<int8_t> level;
    std::vector<Cell> home, queries, spare;
    std::vector<uint64_t> spareOut;
};

void FindPairs(std::span<const S_PairEntry> entries, std::vector<uint64_t>& out, SearchRoom& room) {
    out.clear();
    const auto n = static_cast<uint32_t>(entries.size());
    const auto offer = [&](uint32_t a, uint32_t b) {
        if (a > b) std::swap(a, b);
        if (Candidate(entries[a], entries[b])) out.push_back(uint64_t{a} << 32 | b);
    };
    // Planets and holders reach beyond the radii: their pairs are not searched.
    std::vector<uint32_t>& ships = room.ships;
    ships.clear();
    if (std::any_of(entries.begin(), entries.end(), [](const S_PairEntry& e) { return e.holder; }))
        for (uint32_t i = 0; i < n; ++i)
            if (entries[i].ship) ships.push_back(i);
    // The searched objects by level, finest first, and the box of each level.
    // Neighbours mostly share a level: its count and box are kept apart
    // until the level changes.
    std::vector<uint32_t>& byLevel = room.byLevel;
    std::vector<int8_t>& level = room.level;
    level.resize(n);
    size_t start[kLevels + 1] = {};
    Bounds box[kLevels];
    // The run's count and box in plain words, which stay in registers.
    int run = 0;
    size_t runCount = 0;
    Corners corners;
    int8_t* const levelOf = level.data();
    for (uint32_t i = 0; i < n; ++i) {
        const S_PairEntry& e = entries[i];
        if (e.beam || e.planet || e.holder) [[unlikely]] {
            if (e.beam || e.planet) {
                if (e.planet)
                    for (uint32_t j = 0; j < n; ++j)
                        if (j != i) offer(i, j);
                levelOf[i] = -1;
                continue;
            }
            for (uint32_t s : ships)
                if (s != i) offer(i, s);
        }
        const int l = Level(e.r);
        if (l != run) [[unlikely]] {
            EndRun(start, box, run, runCount, corners);
            run = l;
            runCount = 0;
            corners = Corners{};
        }
        ++runCount;
        corners.Add(e);
        levelOf[i] = static_cast<int8_t>(l);
    }
    EndRun(start, box, run, runCount, corners);
    for (int l = 0; l < kLevels; ++l) start[l + 1] += start[l];
    byLevel.resize(start[kLevels]);
    if (start[run] == 0 && start[run + 1] == n) {
        // One level and nothing aside: the objects in their order.
        for (uint32_t i = 0; i < n; ++i) byLevel[i] = i;
    } else {
        size_t fill[kLevels];
        std::copy(start, start + kLevels, fill);
        for (uint32_t i = 0; i < n; ++i)
            if (level[i] >= 0) byLevel[fill[level[i]]++] = i;
    }
    // A level of a few objects is paired with the finer ones directly.
    constexpr size_t kFewAtALevel = 8;
    std::vector<Cell>&home = room.home, &queries = room.queries;
    const auto cellKey = [](const Cell& c) { return c.key; };
    Bounds finer;  // of this level and the finer ones
    for (int l = 0; l < kLevels; ++l) {
        const size_t first = start[l], last = start[l + 1];
        if (first == last) continue;
        finer.Add(box[l]);
        if (last - first <= kFewAtALevel) {
            for (size_t k = first; k < last; ++k)
                for (size_t m = 0; m < last; ++m)
                    if (m < first || m > k) offer(byLevel[k], byLevel[m]);
            continue;
        }
        const KeyFrame frame(finer, l);
        home.clear();
        queries.clear();
        home.reserve(last - first + 1);
        queries.reserve(first + 1);
        for (size_t k = first; k < last; ++k) home.push_back(frame.At(entries[byLevel[k]], byLevel[k]));
        for (size_t k = 0; k < first; ++k) queries.push_back(frame.At(entries[byLevel[k]], byLevel[k]));
        SortBy(home, room.spare, room.counts, frame.KeyBits(), cellKey);
        SortBy(queries, room.spare, room.counts, frame.KeyBits(), cellKey);
        home.push_back(Cell{kEnd, 0, 0, 0, 0, 0, false});
        queries.push_back(Cell{kEnd, 0, 0, 0, 0, 0, false});
        PairsWithin(out, home, frame);
        PairsAcross(out, queries, home, frame);
    }
    // Into the order of a loop over every pair: first by i, then by j, each
    // below 2^width.
    const int width = static_cast<int>(std::bit_width(n));
    SortBy(out, room.spareOut, room.counts, 2 * width,
           [width](uint64_t p) { return (p >> 32) << width | (p & 0xffffffffu); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// The lists of one sector's pass.
struct PassRoom {
    std::vector<uint32_t> ids, beams;
    std::vector<SectorObject*> live;
    std::vector<S_PairEntry> entries;
    std::vector<uint64_t> pairs;
    SearchRoom search;
};

// The lists of the passes, kept for the next ones: a pass that a story
// callback runs takes the next room.
std::vector<std::unique_ptr<PassRoom>> s_rooms;
size_t s_roomsTaken = 0;

struct RoomLease {
    PassRoom& room;
    RoomLease() : room(Take()) {}
    ~RoomLease() { --s_roomsTaken; }
    RoomLease(const RoomLease&) = delete;
    RoomLease& operator=(const RoomLease&) = delete;
    static PassRoom& Take() {
        if (s_rooms.size() <= s_roomsTaken) s_rooms.push_back(std::make_unique<PassRoom>());
        return *s_rooms[s_roomsTaken++];
    }
};

// ---------------------------------------------------------------- planets

void PlanetPass(SectorObject* planet, SectorObject* other) {
    const int64_t d = SA_VecDistance(&Pos(planet), &Pos(other));
    const int32_t radius = O_GetRadius(planet);
    if (d <= radius) {
        planet->flags2 |= SA_FLAG2_TOUCHING;
        other->flags2 |= SA_FLAG2_TOUCHING;
        S_CollisionObjects(planet, other);
        return;
    }
    if (!IsShip(other) || d >= int64_t{radius} + SA_PLANET_ZONE || (other->flags2 & SA_FLAG2_TOUCHING)) return;
    if (other->flags & SA_FLAG_PLAYER) {
        Raise(SA_NOTIFY_OBJECT, "NotifyPlanetCollision", 0, nullptr);
        if (!PairStands(planet, other)) return;
    }
    const int32_t step = VER_FrameStep();
    if (step <= Qel_LongRandom(200)) return;
    const int64_t damage = S_PlanetDamage(int64_t{radius} + SA_PLANET_ZONE - d, O_GetMaxHull(other), step);
    if (damage < 1) return;
    if (other->eventObject) {
        Qel_DPrintf(0, "%d.MakeDamage: %d\n", Id(other), Clamp32(damage));
        const int32_t args[2] = {Clamp32(damage), 0};
        Raise(other->eventObject, "MakeDamage", 2, args);
        if (!PairStands(planet, other)) return;
    }
    O_DamageObject(other, planet, Clamp32(damage), -1);
    if (other->hull == 0 && !(other->flags & SA_FLAG_KILLED)) {
        KillWithStory(other, planet, kKillCollision);
        PairStands(planet, other);
    }
}

// ---------------------------------------------------------------- approach

void Approach(SectorObject* ship, SectorObject* partner) {
    const int16_t m = partner->mainType;
    // Only holders are landed in or warped through: the others cost no distance.
    if (!(partner->flags & SA_FLAG_HOLDER)) return;
    if (!(m == SA_MT_SHIP || m == SA_MT_DOCK || m == SA_MT_FACTORY || m == SA_MT_GATE)) return;
    const int32_t distance = Clamp32(SA_VecDistance(&Pos(ship), &Pos(partner)));
    const int32_t state = O_GetApproachState(ship, partner, distance);
    if (state < 1) return;
    ship->flags2 |= SA_FLAG2_APPROACH;
    const int32_t arg = Id(ship);
    if (state == 2) {
        ship->flags2 |= SA_FLAG2_MAY_LAND;
        // Slow enough either way: a ship backing out of a port at speed lands no more than one flying in.
        if (std::llabs(int64_t{ship->speed}) <= O_GetDockingSpeed(ship) && !SA_IsEnemy(ship, partner))
            Raise(ship->eventObject, "CanLand", 1, &arg);
    } else if (state == 3 && m == SA_MT_GATE && partner->subType != kGateNoWarp) {
        Raise(ship->eventObject, "CanWarp", 1, &arg);
    }
}

// ---------------------------------------------------------------- pairs

// Whether the whole distance of two points (SA_VecDistance) is at least
// `reach`, without its root: for a positive reach, when the sum of the
// squares is at least reach squared.
bool NotNearer(const QelVector& p, const QelVector& q, int64_t reach) {
    if (reach <= 0) return true;
    using U128 = unsigned __int128;
    const auto square = [](int32_t a, int32_t b) {
        const int64_t d = int64_t{a} - b;
        return U128(static_cast<uint64_t>(d < 0 ? -d : d)) * static_cast<uint64_t>(d < 0 ? -d : d);
    };
    return square(p.x, q.x) + square(p.y, q.y) + square(p.z, q.z) >=
           U128(static_cast<uint64_t>(reach)) * static_cast<uint64_t>(reach);
}

void BoxPass(SectorObject* a, SectorObject* b) {
    const int64_t reach = int64_t{O_GetRadius(a)} + O_GetRadius(b);
    const QelVector& p = Pos(a);
    const QelVector& q = Pos(b);
    if (std::llabs(int64_t{p.x} - q.x) >= reach || std::llabs(int64_t{p.y} - q.y) >= reach ||
        std::llabs(int64_t{p.z} - q.z) >= reach)
        return;
    ++g_SCollisionCounts.pairTests;
    if (NotNearer(p, q, reach) || Docking(a, b)) return;
    a->flags2 |= SA_FLAG2_NEAR;
    b->flags2 |= SA_FLAG2_NEAR;
    if ((IsShot(a) && OwnShot(a, b)) || (IsShot(b) && OwnShot(b, a))) return;
    ++g_SCollisionCounts.modelTests;
    if (B3D_CheckCollisionPair(a->instance, b->instance, O_GetRadius(a), O_GetRadius(b)) <= 0) return;
    a->flags2 |= SA_FLAG2_TOUCHING;
    b->flags2 |= SA_FLAG2_TOUCHING;
    if (g_SystemState && (g_SystemState->debugFlags & kLogPairs)) {
        Qel_DPrintf(kLogPairs, "Collision of %s and %s\n", O_GetTypeName(a), O_GetTypeName(b));
        Qel_DPrintf(kLogPairs, "Pos1=%d/%d/%d Pos2=%d/%d/%d\n", p.x, p.y, p.z, q.x, q.y, q.z);
    }
    S_CollisionObjects(a, b);
}

// The beams among the pass's objects (`beams`, a subset of `ids`): a type's
// beam flag never changes.
void Beams(SectorObject* sector, const std::vector<uint32_t>& ids, const std::vector<uint32_t>& beams) {
    for (uint32_t id : beams) {
        SectorObject* beam = SA_PassChild(id, sector);
        const BulletData* b = beam ? O_BulletData(beam) : nullptr;
        if (!b || !(b->typeFlags & SA_BULLET_BEAM) || !Eligible(beam, false)) continue;
        const int32_t range =
            Clamp32(int64_t{TypeField(beam, SA_TF_BULLET_SPEED)} * TypeField(beam, SA_TF_BULLET_LIFETIME) / 1000);
        for (uint32_t other : ids) {
            SectorObject* o = other == id ? nullptr : SA_PassChild(other, sector);
            if (!o || !Eligible(o, false) || o == b->owner || o->mainType == SA_MT_BULLET) continue;
            if (B3D_CheckCollisionHier(beam->instance, o->instance, range, O_GetRadius(o)) <= 0) continue;
            S_CollisionObjects(beam, o);
            break;
        }
        if (s_pass->ended) return;
    }
}

void Warning(SectorObject* sector) {
    SectorObject* ref = SA_GetReferenceObject();
    if (!ref || ref->container != sector || !(ref->flags & SA_FLAG_COLLISION_WARNING)) return;
    const ShipData* d = O_ShipData(ref);
    const bool docking = d && d->CourseType == VER_LAND;
    const uint32_t id = ref->id;
    if (!docking && !(ref->flags & SA_FLAG_KILLED)) {
        const int32_t text = TypeField(ref, SA_TF_TEXT_ID);
        Raise(ref->eventObject, "CollisionWarn", 0, nullptr);
        const char* name = text < 1 ? "=unknown object=" : O_GetTypeName(ref);
        Qel_DPrintf(kLogWarning, "CollisionWarn: %d(%s)\n", static_cast<int32_t>(id), name ? name : "=TextIDNotFound=");
    }
    // The story may have freed the object.
    if (SA_LookupObject(id) == ref) ref->flags &= ~SA_FLAG_COLLISION_WARNING;
}

// ---------------------------------------------------------------- resolving

// A ship and what it may catch: a ware, a rock of a debris field, debris.
bool Catch(SectorObject* a, SectorObject* b) {
    for (const auto& [ship, ware] : {std::pair{a, b}, std::pair{b, a}}) {
        if (!IsShip(ship) || !ship->eventObject) continue;
        if (!O_IsCollectible(ware)) continue;
        const int32_t arg = Id(ware);
        return SA_AskStory(ship->eventObject, "CatchWare", 1, &arg, 0) != 0;
    }
    return false;
}

void Hit(SectorObject* shot, SectorObject* target) {
    if (OwnShot(shot, target)) return;
    SpaceGameWords* game = g_SpaceRoot ? &g_SpaceRoot->game : nullptr;
    SectorObject* shooter = shot;
    int32_t shield = 0, hull = 0;
    int16_t kind = kKillMissile;
    if (BulletData* b = O_BulletData(shot)) {
        const int32_t pct = S_HullPercent(Qel_RandomRaw() & 32767);
        shield = Clamp32(int64_t{TypeField(shot, SA_TF_BULLET_SHIELD_DAMAGE)} * pct / 100);
        hull = Clamp32(int64_t{TypeField(shot, SA_TF_BULLET_HULL_DAMAGE)} * pct / 100);
        if (b->owner && !(b->owner->flags & SA_FLAG_KILLED)) shooter = b->owner;
        if (game && shooter->flags & SA_FLAG_PLAYER) ++game->laserHits;
        kind = kKillBullet;
    } else if (MissileData* m = O_MissileData(shot)) {
        shield = hull = TypeField(shot, SA_TF_MISSILE_DAMAGE);
        if (m->launcher && !(m->launcher->flags & SA_FLAG_KILLED)) shooter = m->launcher;
        if (game && shooter->flags & SA_FLAG_PLAYER) ++game->missileHits;
    }
    O_DamageObject(target, shot, shield, hull);
    Qel_DPrintf(kLogHits, "%d.AttackedBy: %d\n", Id(target), Id(shooter));
    const int32_t args[2] = {Id(shooter), shield};
    Raise(target->eventObject, "AttackedBy", 2, args);
    if (!PairStands(shot, target)) return;
    shot->flags2 |= SA_FLAG2_HAS_HIT;
    target->flags2 |= SA_FLAG2_HIT_A | SA_FLAG2_HIT_B;
    // The shot's end tells its dependants' story, which may free the target.
    const uint32_t targetId = target->id;
    SS_KillObject(shot, 0, target, 0);
    if (SA_LookupObject(targetId) == target && target->hull == 0 && O_GetMaxHull(target) > 0)
        KillWithStory(target, shooter, kind);
}

// A push on an object's motion. A ship under way carries its forward motion
// in its speed, and the movement drops the forward part of its drift: that
// part of the push goes to its speed, or a ship flying into a wall would
// keep flying on into it.
void Push(SectorObject* o, const double push[3]) {
    int64_t along = 0;
    const int32_t* forward = o->instance->matrix.m + 8;
    if (O_DropsForwardDrift(o)) {
        along = std::llround((push[0] * forward[0] + push[1] * forward[1] + push[2] * forward[2]) / 65536.0);
        o->speed = Clamp32(int64_t{o->speed} + along);
    }
    for (int k = 0; k < 3; ++k) o->drift[k] = Clamp32(o->drift[k] + std::llround(push[k]) - along * forward[k] / 65536);
}

// Moves an object's instance by d along the unit vector n.
void Shift(SectorObject* o, const double n[3], double d) {
    int32_t* p = &o->instance->pos.x;
    for (int k = 0; k < 3; ++k) p[k] = Clamp32(p[k] + std::llround(n[k] * d));
}

// Where the two face each other, pointing from b toward a: the normal of the
// faces that touch; without a contact of their models, the line between
// their middles (a planet is a ball).
void ContactNormal(SectorObject* a, SectorObject* b, double n[3]) {
    if (B3D_ContactNormal(a->instance, b->instance, O_GetRadius(a), O_GetRadius(b), n)) return;
    double length = 0;
    for (int k = 0; k < 3; ++k) {
        n[k] = static_cast<double>((&Pos(a).x)[k]) - (&Pos(b).x)[k];
        length += n[k] * n[k];
    }
    length = std::sqrt(length);
    if (length > 0) {
        for (int k = 0; k < 3; ++k) n[k] /= length;
    } else {
        n[0] = n[1] = 0;
        n[2] = 1;
    }
}

// The bounce of two bodies that touch, judged where they touch: unless they
// already move apart there, the part of their motions across the touching
// faces is exchanged by their masses as an elastic knock, and both are taken
// back out of each other by as far as that motion carried them in during
// their last moves. Motions are read as earlier bounces of this frame left
// them, so a body touching two walls at once is turned once, not once a wall
// from the same motion.
void Bounce(SectorObject* a, SectorObject* b) {
    // A side that is never pushed weighs as a wall.
    const bool fixedA = a->flags2 & SA_FLAG2_STATIONARY, fixedB = b->flags2 & SA_FLAG2_STATIONARY;
    if (fixedA && fixedB) return;
    // A story may set a negative mass: it counts as none, as in the damage;
    // two bodies without mass share the knock evenly.
    int64_t ma = std::max(a->mass, 0), mb = std::max(b->mass, 0);
    if (ma + mb == 0) ma = mb = 1;
    const double shareA = fixedA ? 0.0 : fixedB ? 1.0 : static_cast<double>(mb) / static_cast<double>(ma + mb);
    const double shareB = fixedB ? 0.0 : fixedA ? 1.0 : static_cast<double>(ma) / static_cast<double>(ma + mb);
    double n[3];
    ContactNormal(a, b, n);
    int64_t va[3], vb[3];
    O_Motion(a, va);
    O_Motion(b, vb);
    double alongA = 0, alongB = 0;
    for (int k = 0; k < 3; ++k) {
        alongA += static_cast<double>(va[k]) * n[k];
        alongB += static_cast<double>(vb[k]) * n[k];
    }
    const double closing = alongA - alongB;
    if (closing >= 0) return;
    double pa[3], pb[3];
    for (int k = 0; k < 3; ++k) {
        pa[k] = -2 * closing * shareA * n[k];
        pb[k] = 2 * closing * shareB * n[k];
    }
    if (!fixedA) Push(a, pa);
    if (!fixedB) Push(b, pb);
    // The moves that brought them together are the last ones, each body's by
    // its own step: this frame's step has not run yet, and after a hitch it
    // is many times longer. A body loaded or put in place since has none.
    const double depth = std::max(0.0, alongB * b->lastStep - alongA * a->lastStep) / 1000.0;
    if (!fixedA) Shift(a, n, depth * shareA);
    if (!fixedB) Shift(b, n, -depth * shareB);
    for (SectorObject* o : {a, b}) {
        if (!(o->flags & SA_FLAG_PLAYER)) continue;
        // The push comes from the partner: its bearing in hundredths of a degree.
        const SectorObject* from = o == a ? b : a;
        const double dx = static_cast<double>(Pos(from).x) - Pos(o).x;
        const double dz = static_cast<double>(Pos(from).z) - Pos(o).z;
        S_FFStartEffect(static_cast<int32_t>(std::atan2(dx, dz) * 18000.0 / 3.14159265358979) + 18000);
    }
}

// The collision damage of a contact, by the two motions as they met.
void CollisionDamage(SectorObject* a, SectorObject* b, const int64_t va[3], const int64_t vb[3]) {
    const int64_t rel = Qel_VecLength64(Clamp32(va[0] - vb[0]), Clamp32(va[1] - vb[1]), Clamp32(va[2] - vb[2]));
    const int64_t mass = std::min<int64_t>(std::max(a->mass, 0), std::max(b->mass, 0));
    const int64_t base = std::max(kCollisionFloor, rel * mass / 65536 / kCollisionDivisor);
    for (const auto& [side, partner] : {std::pair{a, b}, std::pair{b, a}}) {
        if (side->mainType == SA_MT_PLANET || side->mainType == SA_MT_SUN) continue;
        if (side->mainType == SA_MT_ASTEROID && (side->flags2 & SA_FLAG2_HIT_B)) continue;
        const int64_t bound = 2 * int64_t{O_GetMaxHull(side)} + O_GetShield(side);
        const int32_t damage = Clamp32(std::min(base, std::max<int64_t>(bound, kCollisionFloor)));
        if (IsShip(side) && side->eventObject) {
            const int32_t args[2] = {damage, 1};
            Raise(side->eventObject, "MakeDamage", 2, args);
            if (!PairStands(a, b)) return;
            Qel_DPrintf(kLogHits, "%d.CollAttackedBy: %d\n", Id(side), Id(partner));
            const int32_t attacked[2] = {Id(partner), 0};
            Raise(side->eventObject, "AttackedBy", 2, attacked);
            if (!PairStands(a, b)) return;
        }
        O_DamageObject(side, partner, damage, -1);
        if (side->hull == 0 && O_GetMaxHull(side) > 0) {
            KillWithStory(side, partner, kKillCollision);
            if (!PairStands(a, b)) return;
        }
    }
}

}  // namespace

S_CollisionCounts g_SCollisionCounts = {0, 0};

void S_ForgetContacts() { s_contacts.clear(); }

std::vector<uint64_t> S_FindPairs(std::span<const S_PairEntry> entries) {
    std::vector<uint64_t> out;
    SearchRoom room;
    FindPairs(entries, out, room);
    return out;
}

int64_t S_PlanetDamage(int64_t depth, int32_t maxHull, int32_t step) {
    if (depth <= 0) return 0;
    const int64_t full = std::max(kPlanetFloor, depth * maxHull / kPlanetDivisor);
    return full * step / 1000;
}

int64_t S_ShieldCost(int64_t damage, int32_t strength) {
    if (strength <= 0) return -1;
    return damage * 65536000 / strength;
}

int32_t S_HullPercent(int32_t draw) { return 96 + 5 * (draw & 32767) / 32768; }

int32_t S_JoltLevel(int64_t damage, int32_t mass) {
    if (mass <= 0) return 100;
    return static_cast<int32_t>(std::clamp<int64_t>(damage * 100 / mass, 5, 100));
}

int32_t SA_AskStory(uint32_t storyObject, SE_Event name, int32_t argc, const int32_t* args, int32_t unanswered) {
    return storyObject ? SA_RunForAnswer(storyObject, name, argc, args, unanswered) : unanswered;
}

void S_CollisionObjects(SectorObject* a, SectorObject* b) {
    if (!a || !b || !a->instance || !b->instance) return;
    SA_Pass pass;
    if (Catch(a, b)) return;
    if (!PairStands(a, b)) return;
    for (const auto& [rock, debris] : {std::pair{a, b}, std::pair{b, a}}) {
        if (rock->mainType != SA_MT_ASTEROID || debris->mainType != SA_MT_DEBRIS) continue;
        const int32_t arg = Id(rock);
        Raise(rock->eventObject ? rock->eventObject : debris->eventObject, "CreateRock", 1, &arg);
        if (!PairStands(a, b)) return;
    }
    if (SectorObject* shot = IsShot(a) ? a : IsShot(b) ? b : nullptr) {
        SectorObject* target = shot == a ? b : a;
        if (OwnShot(shot, target)) return;
        // An impact's breakup tells the story of the broken object's dependants.
        EO_CollisionEffect(shot, target);
        if (!PairStands(a, b)) return;
        EO_PlayCollisionSound(shot, target);
        Hit(shot, target);
        return;
    }
    int64_t va[3], vb[3];
    O_Motion(a, va);
    O_Motion(b, vb);
    Bounce(a, b);
    EO_CollisionEffect(a, b);
    if (!PairStands(a, b)) return;
    // A contact knocks once; while the two keep touching they only bounce.
    if (!NewContact(a, b)) return;
    EO_PlayCollisionSound(a, b);
    CollisionDamage(a, b, va, vb);
}

void S_DamageObject(SectorObject* object, SectorObject* attacker, int32_t shieldDamage, int32_t hullDamage) {
    if (!object) return;
    if (hullDamage == -1) hullDamage = shieldDamage;
    const int16_t m = object->mainType;
    const bool shielded =
        (m == SA_MT_SHIP || ((object->flags & SA_FLAG_HOLDER) && m != SA_MT_SECTOR && m != SA_MT_GATE)) &&
        !(object->flags & SA_FLAG_NO_SHIELDS);
    int64_t passed = std::max(shieldDamage, 0);
    bool held = false;
    if (shielded && passed > 0) {
        std::vector<SectorObject*> shields;
        for (SectorObject* c = SA_FirstChild(object); c; c = SA_ListNext(c))
            if (c->mainType == SA_MT_SHIELD && c->typeData) shields.push_back(c);
        for (SectorObject* s : shields) {
            ShieldData* d = static_cast<ShieldData*>(s->typeData);
            const int32_t strength = TypeField(s, SA_TF_SHIELD_STRENGTH);
            const int64_t cost = S_ShieldCost(passed, strength);
            if (cost < 0 || d->energy <= 0) continue;
            const int64_t have = int64_t{d->energy} * 1000;
            if (cost <= have) {
                d->energy = Clamp32((have - cost) / 1000);
                passed = 0;
                break;
            }
            // What the shield's energy stood for passes no further.
            passed -= have * strength / 65536000;
            d->energy = 0;
            if (passed <= 0) passed = 0;
        }
        if (passed == 0 && !shields.empty()) {
            held = true;
            for (SectorObject* s : shields) s->flags2 |= SA_FLAG2_SHIELD_HELD;
        }
    }
    const BulletData* bullet = attacker ? O_BulletData(attacker) : nullptr;
    const uint32_t bits = bullet ? bullet->typeFlags : 0;
    const int32_t pct = S_HullPercent(Qel_RandomRaw() & 32767);
    int64_t delta = 0;
    if (bits & (SA_BULLET_THROUGH_SHIELDS | SA_BULLET_REPAIRS)) {
        if (!held || (bits & SA_BULLET_THROUGH_SHIELDS)) {
            delta = int64_t{hullDamage} * pct / 100;
            if (bits & SA_BULLET_REPAIRS) delta = -delta;
        }
    } else if (!held) {
        const int64_t share = shieldDamage > 0 ? int64_t{hullDamage} * passed / shieldDamage : hullDamage;
        delta = share * pct / 100;
    }
    const int32_t top = O_GetMaxHull(object);
    if (delta != 0 && top > 0)
        object->hull = Clamp32(std::clamp<int64_t>(int64_t{object->hull} - delta, 0, std::max(top, object->hull)));
    if (!object->instance) return;
    if (object->flags & SA_FLAG_PLAYER) INS_StartShipRappel(object, S_JoltLevel(shieldDamage, object->mass));
}

void S_CheckCollisions(SectorObject* sector) {
    if (!sector || !O_GetChildList(sector)) return;
    ForgetOldContacts();
    SA_Pass pass;
    PassState state;
    state.sector = sector;
    state.runsAtStart = state.runsChecked = SE_StoryRuns();
    PassState* outer = s_pass;
    s_pass = &state;
    const SectorSpace* space = O_Sector(sector);
    const bool shipsOnly = space && (space->spaceFlags & SA_SPACE_SHIPS_COLLIDE_ONLY);
    const RoomLease lease;
    PassRoom& room = lease.room;
    std::vector<uint32_t>&ids = room.ids, &beams = room.beams;
    std::vector<SectorObject*>& live = room.live;
    std::vector<S_PairEntry>& entries = room.entries;
    ids.clear();
    beams.clear();
    live.clear();
    entries.clear();
    // What the pair search reads of each object, taken once: positions do not
    // change during the pass, and whatever a callback changes is checked again
    // before a pair is handled.
    for (SectorObject* o = SA_FirstChild(sector); o; o = SA_ListNext(o)) {
        if (o->container != sector || (o->flags & SA_FLAG_KILLED) || !o->instance) continue;
        o->flags2 &= ~(SA_FLAG2_NEAR | SA_FLAG2_TOUCHING | SA_FLAG2_APPROACH | SA_FLAG2_MAY_LAND);
        const int16_t m = o->mainType;
        // O_BulletData and O_GetRadius, read in place.
        const auto* bullet = m == SA_MT_BULLET ? static_cast<const BulletData*>(o->typeData) : nullptr;
        const bool beam = bullet && (bullet->typeFlags & SA_BULLET_BEAM);
        if (beam) beams.push_back(o->id);
        if (!Eligible(o, shipsOnly)) continue;
        live.push_back(o);
        entries.push_back(S_PairEntry{Pos(o).x, Pos(o).y, Pos(o).z, o->size, m == SA_MT_SHIP, m == SA_MT_PLANET,
                                      (o->flags & SA_FLAG_HOLDER) &&
                                          (m == SA_MT_SHIP || m == SA_MT_DOCK || m == SA_MT_FACTORY || m == SA_MT_GATE),
                                      bullet != nullptr, beam});
    }
    // The beams test every child of the list as it stands now; nothing has
    // run since the walk above.
    if (!beams.empty())
        for (SectorObject* o = SA_FirstChild(sector); o; o = SA_ListNext(o)) ids.push_back(o->id);
    Beams(sector, ids, beams);
    // A shot flies farther in a frame than a ship is wide: its way since the
    // last frame is swept, so that it cannot pass through what it hits.
    for (size_t i = 0; i < live.size() && !state.ended; ++i)
        if (entries[i].bullet && !entries[i].beam && Eligible(live[i], shipsOnly)) O_SweepBullet(live[i]);
    // The pairs come in the order of a loop over every pair, so a first object
    // that drops out skips the rest of its pairs as that loop would.
    std::vector<uint64_t>& pairs = room.pairs;
    pairs.clear();
    if (!state.ended) FindPairs(entries, pairs, room.search);
    uint32_t skipped = UINT32_MAX;
    for (size_t k = 0; k < pairs.size() && !state.ended; ++k) {
        const auto i = static_cast<uint32_t>(pairs[k] >> 32);
        if (i == skipped) continue;
        const S_PairEntry& ea = entries[i];
        const S_PairEntry& eb = entries[static_cast<uint32_t>(pairs[k])];
        SectorObject* a = live[i];
        SectorObject* b = live[static_cast<uint32_t>(pairs[k])];
        // Story code of the pairs before may have freed, moved or killed any
        // object of the pass, or freed only its instance.
        if (!Eligible(a, shipsOnly) || (SE_StoryRuns() != state.runsAtStart && !Stands(a))) {
            skipped = i;
            continue;
        }
        if (!Eligible(b, shipsOnly) || (SE_StoryRuns() != state.runsAtStart && !Stands(b)) ||
            (a->mainType == SA_MT_SPECIAL && b->mainType == SA_MT_SPECIAL))
            continue;
        if (ea.planet) PlanetPass(a, b);
        else if (eb.planet) PlanetPass(b, a);
        else {
            if (ea.ship) Approach(a, b);
            if (eb.ship && !state.ended && PairStands(a, b)) Approach(b, a);
            if (!PairStands(a, b)) {
                skipped = i;
                continue;
            }
            BoxPass(a, b);
        }
        PairStands(a, b);
    }
    if (!state.ended) Warning(sector);
    s_pass = outer;
}
