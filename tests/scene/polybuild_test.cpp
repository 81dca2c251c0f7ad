/*
 * Checks how polygons given as indices into a 16.16 point list become shared working vertices,
 * fanned triangles and material groups of a body part. It also checks the part's box, centre,
 * radius and level extent, and scaled vector normalisation. The fixture builds a zeroed body with
 * one level and one part, points the global working state at its own point vector, and passes each
 * polygon to B3D_AddPolyToBody. Tests that build more than once call B3D_PolyWorkFree first, so
 * vertex and triangle counts start again from zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/memory.h"
#include "body_fixture.h"
#include "scene/polybuild.h"

namespace {

// One unit in 16.16 fixed point, so 2 * ONE is the coordinate 2.0.
constexpr int32_t ONE = 65536;

// Gives every test a fresh body whose single part is the target of every Add call.
class PolyBuild : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // B3D_MEM_ZERO makes every field of the body start at zero before the level and part are
        // hung on it.
        body_ = static_cast<Body3D*>(B3D_AllocMemB(sizeof(Body3D), B3D_MEM_ZERO));
        // The level comes from the body and the part from the level, so this order is required.
        level_ = B3D_AllocBodyLevel(body_);
        part_ = B3D_AllocBodyPart(level_);
    }
    void TearDown() override {
        // The working arrays are freed before the body that owns the level and part.
        B3D_PolyWorkFree();
        B3D_FreeBody(body_);
        SceneTest::TearDown();
    }
    // Source points in 16.16, as the text reader hands them over.
    void Points(std::vector<std::vector<int32_t>> pts) {
        // Clearing first makes a second call replace the points instead of appending to the
        // previous ones.
        points_.clear();
        // Each point is padded to four words, with a zero fourth word.
        for (auto& p : pts) points_.insert(points_.end(), {p[0], p[1], p[2], 0});
        // The working state keeps a raw pointer into points_. The vector may reallocate when
        // refilled, so the pointer and count are set again on every call.
        g_B3DPolyWork.points = points_.data();
        g_B3DPolyWork.pointCount = int32_t(pts.size());
    }
    // Fills a B3DPoly whose corners index the points. u[k] goes into the even slot tex[0][2k], so
    // corner k gets texture word u[k]. Returns what B3D_AddPolyToBody returns, and every call here
    // expects 1.
    int32_t Add(std::vector<int32_t> corners, int32_t smooth, uint16_t word = 0, std::vector<int32_t> u = {}) {
        B3DPoly p{};
        p.n = int32_t(corners.size());
        for (size_t k = 0; k < corners.size(); ++k) {
            p.v[k] = corners[k];
            if (k < u.size()) p.tex[0][2 * k] = u[k];
        }
        p.smoothGroup = smooth;
        p.triWord = word;
        return B3D_AddPolyToBody(&p, 0, part_);
    }
    // Reads the normal that the builder stored for a working vertex.
    const int32_t* Normal(int32_t vertex) const { return g_B3DPolyWork.vertices[vertex].normal; }

    Body3D* body_ = nullptr;
    BodyLevel* level_ = nullptr;
    BodyPart* part_ = nullptr;
    std::vector<int32_t> points_;
};

// Two quads share the edge between points 1 and 2. With smoothing group 1, those two corners reuse
// vertices, giving 4 + 2 = 6. With group 0 each quad keeps its own four, giving 8. Either way each
// quad fans into 2 triangles, 4 in all.
TEST_F(PolyBuild, AdjacentQuadsShareTheirCommonCornersOnlyWhenSmoothed) {
    struct Case {
        int32_t smooth;
        int32_t vertices;
    };
    for (const Case c : {Case{1, 6}, Case{0, 8}}) {
        B3D_PolyWorkFree();
        Points({{0, 0, 0}, {ONE, 0, 0}, {ONE, ONE, 0}, {0, ONE, 0}, {2 * ONE, 0, 0}, {2 * ONE, ONE, 0}});
        ASSERT_EQ(Add({0, 1, 2, 3}, c.smooth), 1);
        ASSERT_EQ(Add({1, 4, 5, 2}, c.smooth), 1);
        EXPECT_EQ(g_B3DPolyWork.count, c.vertices) << "smoothing group " << c.smooth;
        EXPECT_EQ(g_B3DPolyWork.triCount[0], 4);
    }
}

// Corner 2 has the same texture word (0) in both triangles, so it is always shared, and point 3 is
// always new. Corner 0 is shared when 1000 and 1000 + du differ by at most one, giving 3 + 1 = 4
// vertices. With du = 2 corner 0 gets its own vertex, giving 5.
TEST_F(PolyBuild, TextureWordsWithinOneAreShared) {
    struct Case {
        int32_t du;
        int32_t vertices;
    };
    for (const Case c : {Case{1, 4}, Case{-1, 4}, Case{2, 5}}) {
        B3D_PolyWorkFree();
        Points({{0, 0, 0}, {ONE, 0, 0}, {ONE, ONE, 0}, {0, ONE, 0}});
        ASSERT_EQ(Add({0, 1, 2}, 3, 0, {1000, 0, 0}), 1);
        ASSERT_EQ(Add({0, 2, 3}, 3, 0, {1000 + c.du, 0, 0}), 1);
        EXPECT_EQ(g_B3DPolyWork.count, c.vertices) << "difference " << c.du;
    }
}

TEST_F(PolyBuild, ACornerTakesTheEarliestVertexWithinOne) {
    // Two vertices at one point, texture words 1000 and 1002; 1001 is within
    // one of both and takes the first, 1003 only the second.
    Points({{0, 0, 0}, {ONE, 0, 0}, {ONE, ONE, 0}});
    ASSERT_EQ(Add({0, 1, 2}, 4, 0, {1000, 0, 0}), 1);
    ASSERT_EQ(Add({0, 1, 2}, 4, 0, {1002, 0, 0}), 1);
    ASSERT_EQ(Add({0, 1, 2}, 4, 0, {1001, 0, 0}), 1);
    ASSERT_EQ(Add({0, 1, 2}, 4, 0, {1003, 0, 0}), 1);
    const BodyTriangle* t = g_B3DPolyWork.tris[0];
    // Vertices 0 to 2 come from the first triangle, and the second triangle's 1002 adds vertex 3.
    // The third triangle's 1001 picks vertex 0 because it comes first, and 1003 is within one only
    // of vertex 3, so the total stays 4.
    EXPECT_EQ(g_B3DPolyWork.count, 4);
    EXPECT_EQ(t[2].v[0], 0);
    EXPECT_EQ(t[3].v[0], 3);
}

// A 100 by 100 grid of smoothed quads fans into 20,000 triangles, and all its 101 * 101 points
// become shared vertices.
TEST_F(PolyBuild, AGridOfTwentyThousandTrianglesSharesEveryPointAndGivesItsMemoryBack) {
    constexpr int32_t side = 100;
    std::vector<std::vector<int32_t>> pts;
    for (int32_t y = 0; y <= side; ++y)
        for (int32_t x = 0; x <= side; ++x) pts.push_back({x * ONE, y * ONE, 0});
    Points(pts);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const int32_t a = y * (side + 1) + x;
            ASSERT_EQ(Add({a, a + 1, a + side + 2, a + side + 1}, 1), 1);
        }
    EXPECT_EQ(g_B3DPolyWork.count, (side + 1) * (side + 1));
    // The last triangle's corners are the vertices at its points.
    const BodyTriangle& last = g_B3DPolyWork.tris[0][g_B3DPolyWork.triCount[0] - 1];
    // The last quad is at x = y = 99, so a = 99 * 101 + 99 = 10098 = side * (side + 1) - 2. Its
    // second fan triangle uses corners 0, 2 and 3.
    const int32_t a = side * (side + 1) - 2;
    const int32_t corners[3] = {a, a + side + 2, a + side + 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(g_B3DPolyWork.vertices[last.v[k]].pos[0], pts[size_t(corners[k])][0]) << k;
        EXPECT_EQ(g_B3DPolyWork.vertices[last.v[k]].pos[1], pts[size_t(corners[k])][1]) << k;
    }
    // Freeing gives back the working arrays (past their move out of the heap)
    // and the triangle array, in both books.
    const int64_t held = int64_t(g_B3DPolyWork.capacity) * int64_t(sizeof(B3DWorkVertex)) +
                         int64_t(B3D_MAX_TRIANGLES) * int64_t(sizeof(BodyTriangle));
    const int32_t pool = g_B3DState->poolBBytes;
    const int64_t tag = Int_GetTagMem(B3D_TAG_B);
    B3D_PolyWorkFree();
    EXPECT_EQ(pool - g_B3DState->poolBBytes, held);
    EXPECT_EQ(tag - Int_GetTagMem(B3D_TAG_B), held);
}

TEST_F(PolyBuild, ALargeBodyBuiltAgainOnTheKeptPagesComesOutTheSame) {
    // 12,000 vertices: past the heap, on pages the memory layer keeps.
    constexpr int32_t side = 109;
    std::vector<std::vector<int32_t>> pts;
    for (int32_t y = 0; y <= side; ++y)
        for (int32_t x = 0; x <= side; ++x) pts.push_back({x * ONE, y * ONE, (x * y) % 5 * ONE});
    std::vector<B3DWorkVertex> first;
    std::vector<BodyTriangle> firstTris;
    for (int round = 0; round < 2; ++round) {
        Points(pts);
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const int32_t a = y * (side + 1) + x;
                ASSERT_EQ(Add({a, a + 1, a + side + 2, a + side + 1}, 1, 0, {x, x + 1, x + 1, x}), 1);
            }
        const auto* v = g_B3DPolyWork.vertices;
        const BodyTriangle* t = g_B3DPolyWork.tris[0];
        if (round == 0) {
            // The first round's vertices and triangles are copied out before freeing, so the
            // second round can be compared byte for byte.
            first.assign(v, v + g_B3DPolyWork.count);
            firstTris.assign(t, t + g_B3DPolyWork.triCount[0]);
            B3D_PolyWorkFree();
            EXPECT_GT(Int_GetKeptMem(), 0) << "the vertex array's pages are kept";
            continue;
        }
        // A second build of the same size takes the kept pages back, leaving none kept.
        EXPECT_EQ(Int_GetKeptMem(), 0) << "and taken again";
        ASSERT_EQ(size_t(g_B3DPolyWork.count), first.size());
        ASSERT_EQ(size_t(g_B3DPolyWork.triCount[0]), firstTris.size());
        EXPECT_EQ(memcmp(v, first.data(), first.size() * sizeof first[0]), 0);
        EXPECT_EQ(memcmp(t, firstTris.data(), firstTris.size() * sizeof firstTris[0]), 0);
    }
}

TEST_F(PolyBuild, QuadIsAFanFromItsFirstCornerWithThePolygonWord) {
    Points({{0, 0, 0}, {ONE, 0, 0}, {ONE, ONE, 0}, {0, ONE, 0}});
    // Smoothing group 0 with fresh points gives vertices 0 to 3. The fan runs from corner 0, and
    // both triangles carry the word 0x1234.
    ASSERT_EQ(Add({0, 1, 2, 3}, 0, 0x1234), 1);
    ASSERT_EQ(g_B3DPolyWork.triCount[0], 2);
    const BodyTriangle* t = g_B3DPolyWork.tris[0];
    EXPECT_EQ(std::vector<int32_t>(t[0].v, t[0].v + 3), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int32_t>(t[1].v, t[1].v + 3), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(t[0].word, 0x1234);
    EXPECT_EQ(t[1].word, 0x1234);
    ASSERT_EQ(part_->groupCount, 1);
    EXPECT_EQ(part_->groups[0].triCount, 2);
}

TEST_F(PolyBuild, NewMaterialsAppendGroups) {
    Points({{0, 0, 0}, {ONE, 0, 0}, {ONE, ONE, 0}});
    B3DPoly p{};
    p.n = 3;
    // Materials 7, 2 and 7 in that order. Groups follow first appearance, so the third polygon
    // joins group 0, giving group 0 two triangles and group 1 one.
    for (int32_t m : {7, 2, 7}) {
        p.v[0] = 0, p.v[1] = 1, p.v[2] = 2;
        p.material = m;
        ASSERT_EQ(B3D_AddPolyToBody(&p, 0, part_), 1);
    }
    ASSERT_EQ(part_->groupCount, 2);
    EXPECT_EQ(part_->groups[0].material, 7);
    EXPECT_EQ(part_->groups[1].material, 2);
    EXPECT_EQ(g_B3DPolyWork.triCount[0], 2);
    EXPECT_EQ(g_B3DPolyWork.triCount[1], 1);
}

TEST_F(PolyBuild, FlatNormalsAreTheFaceNormalSmoothedOnesWeighCornerAngles) {
    Points({{0, 0, 0}, {ONE, 0, 0}, {0, ONE, 0}});
    // The triangle's corners run counter-clockwise in the xy plane, so the flat normal of every
    // vertex is (0, 0, ONE).
    ASSERT_EQ(Add({0, 1, 2}, 0), 1);
    for (int32_t v = 0; v < 3; ++v)
        EXPECT_EQ(std::vector<int32_t>(Normal(v), Normal(v) + 3), (std::vector<int32_t>{0, 0, ONE}));

    B3D_PolyWorkFree();
    Points({{0, 0, 0}, {ONE, 0, 0}, {0, ONE, 0}});
    ASSERT_EQ(Add({0, 1, 2}, 5), 1);
    // A right angle adds a quarter turn (16384) times the face normal; the two
    // other corners an eighth each.
    EXPECT_EQ(Normal(0)[2], 16384);
    EXPECT_NEAR(Normal(1)[2], 8192, 2);
    EXPECT_NEAR(Normal(2)[2], 8192, 2);
    // The face normal has no x part, so neither does the sum.
    EXPECT_EQ(Normal(0)[0], 0);
}

// A part of quads may hold twice the triangle array's first room (200,000
// triangles): a polygon past it grows the array, keeping what it holds, and
// freeing gives back the grown size in both books.
TEST_F(PolyBuild, ATriangleArrayGrowsPastItsFirstRoom) {
    Points({{0, 0, 0}, {ONE, 0, 0}, {ONE, ONE, 0}, {0, ONE, 0}});
    ASSERT_EQ(Add({0, 1, 2}, 0, 7), 1);
    // Forcing the count to one below the first room makes the quad's two triangles land at indices
    // MAX - 1 and MAX, straddling the end.
    g_B3DPolyWork.triCount[0] = B3D_MAX_TRIANGLES - 1;
    const int32_t vertices = g_B3DPolyWork.count;
    const int32_t pool = g_B3DState->poolBBytes;
    ASSERT_EQ(Add({0, 1, 2, 3}, 0, 9), 1);
    ASSERT_EQ(g_B3DPolyWork.triCount[0], B3D_MAX_TRIANGLES + 1);
    EXPECT_EQ(part_->groups[0].triCount, B3D_MAX_TRIANGLES + 1);
    // Flat shading gives the quad four new vertices.
    EXPECT_EQ(g_B3DPolyWork.count, vertices + 4);
    // The room doubles when it grows. The pool therefore rises by half the grown size, which is
    // the added MAX triangles.
    const int64_t grown = int64_t(2 * B3D_MAX_TRIANGLES) * int64_t(sizeof(BodyTriangle));
    EXPECT_EQ(g_B3DState->poolBBytes - pool, grown / 2);
    const BodyTriangle* tris = g_B3DPolyWork.tris[0];
    EXPECT_EQ(tris[0].word, 7);
    for (int32_t t : {B3D_MAX_TRIANGLES - 1, B3D_MAX_TRIANGLES}) {
        EXPECT_EQ(tris[t].word, 9) << t;
        // Both fan triangles start at the quad's first new vertex, and the second ends at its
        // fourth.
        EXPECT_EQ(tris[t].v[0], vertices) << t;
    }
    EXPECT_EQ(tris[B3D_MAX_TRIANGLES].v[2], vertices + 3);
    const int32_t before = g_B3DState->poolBBytes;
    const int64_t tag = Int_GetTagMem(B3D_TAG_B);
    // Freeing group 0's triangles gives back the whole doubled array in both counters.
    B3D_PolyWorkFreeTriangles(0);
    EXPECT_EQ(before - g_B3DState->poolBBytes, grown);
    EXPECT_EQ(tag - Int_GetTagMem(B3D_TAG_B), grown);
}

TEST_F(PolyBuild, BoxCentreRadiusAndExtentOfAPart) {
    BodyPoint pts[3] = {};
    pts[1].x = 4000;
    pts[2].y = 2000;
    level_->points = pts;
    level_->pointCount = 3;
    BodyTriangle tri{{0, 1, 2}, 0};
    BodyGroup* g = B3D_PartAddGroup(part_, 0);
    g->tris = &tri;
    g->triCount = 1;
    // With points (0,0), (4000,0) and (0,2000), the part's box centre and box size both come out
    // as (8000, 4000, 0).
    B3D_PartBoundingBox(level_, part_);
    EXPECT_EQ(std::vector<int32_t>(part_->boxCentre, part_->boxCentre + 3), (std::vector<int32_t>{8000, 4000, 0}));
    EXPECT_EQ(std::vector<int32_t>(part_->boxSize, part_->boxSize + 3), (std::vector<int32_t>{8000, 4000, 0}));
    B3D_PartCenter(part_);
    // The centre's x is 16000 / 3 and its y is 8000 / 3, integer-divided.
    EXPECT_EQ(part_->centre[0], 16000 / 3);
    EXPECT_EQ(part_->centre[1], 8000 / 3);
    EXPECT_EQ(B3D_PartRadius(part_), 16000 - 16000 / 3);
    int32_t extent[4] = {1, 1, 1, 1};
    // The extent is written into the given array, and the same pointer is returned. The values are
    // 16000 and 8000, with zeros for z and the fourth word.
    EXPECT_EQ(B3D_LevelExtent(level_, extent), extent);
    EXPECT_EQ(std::vector<int32_t>(extent, extent + 4), (std::vector<int32_t>{16000, 8000, 0, 0}));
    // The group and level are detached from the stack arrays, so freeing the body in TearDown does
    // not reach them.
    g->tris = nullptr;
    g->triCount = 0;
    level_->points = nullptr;
    level_->pointCount = 0;
}

TEST(VecNormalizeScaled, ScalesToLengthOne) {
    struct Case {
        int32_t in[3];
        int32_t out[3];
    };
    // (3,4,0) has length 5, so it becomes 0.6 and 0.8 of ONE, truncated to 39321 and 52428. A zero
    // vector stays zero, and even a one-unit component scales up to ONE.
    const Case cases[] = {
        {{0, 0, 3 * ONE}, {0, 0, ONE}},     {{0, 0, 0}, {0, 0, 0}},   {{3 * ONE, 4 * ONE, 0}, {39321, 52428, 0}},
        {{-200 * ONE, 0, 0}, {-ONE, 0, 0}}, {{0, 1, 0}, {0, ONE, 0}},
    };
    for (const Case& c : cases) {
        int32_t v[3] = {c.in[0], c.in[1], c.in[2]};
        B3D_VecNormalizeScaled(&v[0], &v[1], &v[2]);
        EXPECT_EQ(std::vector<int32_t>(v, v + 3), std::vector<int32_t>(c.out, c.out + 3)) << c.in[0] << " " << c.in[1];
    }
}

}  // namespace
