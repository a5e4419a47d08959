// simhost's callbacks and suites as a plug-in may call them beyond what the two plug-ins use
// today: copies between rectangles of different sizes, scaled composites, colour streams set
// and read back, dynamic flags cleared, keyframed colours and the rounding of stored pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "simhost/model/project.h"
#include "simhost/model/scene_file.h"
#include "simhost/images/world.h"
#include "tests/support/render_fixture.h"

namespace {

using simhost::Depth;
using simhost::World;

// A pixel of its own for every position: red from x, green from y, blue from both.
simhost::Argb Pattern(A_long x, A_long y) {
    // For the sizes used here each channel stays within 0 to 1, and one step in x or y moves red
    // or green by 1/8, about 32 levels at 8 bits, so a pixel taken from the wrong place shows
    // after rounding. Alpha is 1 throughout, which sets even the pattern's (0, 0) apart from an
    // unwritten pixel.
    return {1.0f, static_cast<float>(x) / 8.0f, static_cast<float>(y) / 8.0f, static_cast<float>(x + y) / 16.0f};
}

// What ends up in the world is the pattern rounded to its depth, so the tests take their expected
// values from the filled source and not from Pattern itself.
void Fill(World& w) {
    for (A_long y = 0; y < w.height(); ++y) {
        for (A_long x = 0; x < w.width(); ++x) simhost::WritePixel(w.def, x, y, Pattern(x, y));
    }
}

class HostCallbacks : public ambrell_test::RenderFixture {
protected:
    // Loads the scene into the fixture's host and gives the id of its first layer, which the tests
    // turn into a layer handle with ToHandle. The JSON needs at least one layer, as at(0) throws
    // on an empty list.
    int FirstLayer(const std::string& json) {
        const simhost::LoadedScene scene = simhost::LoadSceneText(host(), json, "test.json", ".");
        return host().project().FindComp(scene.comp)->layers.at(0);
    }
};

TEST_F(HostCallbacks, CopyTakesTheOverlapOfTheTwoRectangles) {
    // Source rectangle 4 x 4 from (1, 0), destination 3 x 2 at (2, 1): a 3 x 2 block is
    // copied, and nothing else of the destination is written; at one depth and across two.
    for (Depth to : {Depth::k8, Depth::k16}) {
        SCOPED_TRACE(static_cast<int>(to));
        // Both worlds are new for each depth, so nothing copied in one round can pass for a result
        // of the next. The check outside the rectangle counts on a new world reading as zeros.
        World src(Depth::k8, 6, 5), dst(to, 6, 5);
        Fill(src);
        // Left, top, right, bottom, with right and bottom exclusive: {2, 1, 5, 3} covers columns 2
        // to 4 and rows 1 and 2.
        PF_Rect s = {1, 0, 5, 4}, d = {2, 1, 5, 3};
        ASSERT_EQ(host().util_callbacks()->copy(nullptr, &src.def, &dst.def, &s, &d), PF_Err_NONE);
        for (A_long y = 0; y < 5; ++y) {
            for (A_long x = 0; x < 6; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                const simhost::Argb got = simhost::ReadPixel(dst.def, x, y);
                // The two top left corners, (1, 0) and (2, 1), are laid on each other, so a
                // destination pixel comes from one column left and one row up: (4, 2) holds the
                // source's (3, 1).
                const simhost::Argb want =
                    inside ? simhost::ReadPixel(src.def, x - 1, y - 1) : simhost::Argb{0, 0, 0, 0};
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                // An 8-bit level moved to 16 bits is off by at most half of 1/32768, about
                // 0.000015, which the tolerance lets through. One whole 8-bit level is about 0.004
                // and still fails.
                EXPECT_NEAR(got.a, want.a, 1e-4);
                EXPECT_NEAR(got.r, want.r, 1e-4);
                EXPECT_NEAR(got.g, want.g, 1e-4);
                EXPECT_NEAR(got.b, want.b, 1e-4);
            }
        }
    }
}

TEST_F(HostCallbacks, ACompositeScalesEachDirectionByItsOwnRatio) {
    // A 4 x 2 source onto an 8 x 6 rectangle at (1, 2): twice as wide, three times as high.
    const void* table = nullptr;
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPCompositeSuite, 2, &table), 0);
    const auto* composite = static_cast<const AEGP_CompositeSuite2*>(table);
    World src(Depth::k8, 4, 2), dst(Depth::k8, 10, 9);
    Fill(src);
    // 8 / 4 gives 2 across and 6 / 2 gives 3 down. With unequal ratios, code that used one of them
    // for both directions would pick wrong source pixels.
    A_Rect s = {0, 0, 4, 2}, d = {1, 2, 9, 8};
    EXPECT_EQ(composite->AEGP_CopyBits_HQ_Premul(&src.def, &s, &d, &dst.def), A_Err_NONE);
    host().basic_suite()->ReleaseSuite(kAEGPCompositeSuite, 2);
    for (A_long y = 0; y < 9; ++y) {
        for (A_long x = 0; x < 10; ++x) {
            const bool inside = x >= 1 && x < 9 && y >= 2 && y < 8;
            const PF_Pixel8 got = dst.Row<PF_Pixel8>(y)[x];
            // Integer division repeats each source pixel over a block 2 wide and 3 high: (6, 5)
            // takes column (6 - 1) / 2 = 2 and row (5 - 2) / 3 = 1. The inside test comes first
            // because the indices are valid only within the rectangle.
            const PF_Pixel8 want = inside ? src.Row<PF_Pixel8>((y - 2) / 3)[(x - 1) / 2] : PF_Pixel8{0, 0, 0, 0};
            // All four bytes must match exactly, so neighbouring source pixels may not be blended
            // at the block edges. The source is opaque, so nothing of the destination should show
            // through either.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << x << "," << y;
        }
    }
}

TEST_F(HostCallbacks, AColourStreamSetIsReadBackChannelByChannel) {
    const int lamp = FirstLayer(R"({"layers": [{"kind": "light", "name": "Lamp"}]})");
    const void* table = nullptr;
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPStreamSuite, 4, &table), 0);
    const auto* streams = static_cast<const AEGP_StreamSuite4*>(table);
    AEGP_StreamRefH colour = nullptr;
    ASSERT_EQ(streams->AEGP_GetNewLayerStream(0, simhost::ToHandle<AEGP_LayerH>(lamp), AEGP_LayerStream_COLOR, &colour),
              A_Err_NONE);
    AEGP_StreamValue2 set = {};
    set.streamH = colour;
    // Four different values, so that two channels swapped on the way in or out cannot go
    // unnoticed.
    set.val.color = {1.0, 0.2, 0.45, 0.7};  // alpha, red, green, blue
    EXPECT_EQ(streams->AEGP_SetStreamValue(0, colour, &set), A_Err_NONE);
    // A time is a value over a scale, so this is 0/1 of a second; the scale has to be nonzero even
    // for time zero.
    const A_Time zero = {0, 1};
    AEGP_StreamValue2 got = {};
    EXPECT_EQ(streams->AEGP_GetNewStreamValue(0, colour, AEGP_LTimeMode_CompTime, &zero, 0, &got), A_Err_NONE);
    // Compared without tolerance: the stream has to keep doubles, since 0.2 passed through a float
    // would come back as about 0.200000003.
    EXPECT_EQ(got.val.color.alpha, 1.0);
    EXPECT_EQ(got.val.color.red, 0.2);
    EXPECT_EQ(got.val.color.green, 0.45);
    EXPECT_EQ(got.val.color.blue, 0.7);
    EXPECT_EQ(streams->AEGP_DisposeStream(colour), A_Err_NONE);
    host().basic_suite()->ReleaseSuite(kAEGPStreamSuite, 4);
}

TEST_F(HostCallbacks, ClearingOneDynamicFlagKeepsTheOthers) {
    const int wall = FirstLayer(R"({"layers": [{"kind": "solid", "name": "Wall"}]})");
    const void* s = nullptr;
    const void* d = nullptr;
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPStreamSuite, 4, &s), 0);
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPDynamicStreamSuite, 1, &d), 0);
    const auto* streams = static_cast<const AEGP_StreamSuite4*>(s);
    const auto* dynamic = static_cast<const AEGP_DynamicStreamSuite1*>(d);
    AEGP_StreamRefH stream = nullptr;
    ASSERT_EQ(
        streams->AEGP_GetNewLayerStream(0, simhost::ToHandle<AEGP_LayerH>(wall), AEGP_LayerStream_OPACITY, &stream),
        A_Err_NONE);
    // The last argument sets the flag (1) or clears it (0). Both flags are set before one is
    // cleared, so a clear that wiped the whole word would lose DISABLED as well.
    EXPECT_EQ(dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, 0, 1), A_Err_NONE);
    EXPECT_EQ(dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_DISABLED, 0, 1), A_Err_NONE);
    EXPECT_EQ(dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, 0, 0), A_Err_NONE);
    AEGP_DynStreamFlags flags = 0;
    EXPECT_EQ(dynamic->AEGP_GetDynamicStreamFlags(stream, &flags), A_Err_NONE);
    // Equality with the single flag checks three things at once: HIDDEN is gone, DISABLED is still
    // there, and no other bit was switched on.
    EXPECT_EQ(flags, AEGP_DynStreamFlag_DISABLED);
    EXPECT_EQ(streams->AEGP_DisposeStream(stream), A_Err_NONE);
    host().basic_suite()->ReleaseSuite(kAEGPDynamicStreamSuite, 1);
    host().basic_suite()->ReleaseSuite(kAEGPStreamSuite, 4);
}

// A saved scene reads back to the same composition: every light type, each with a colour
// whose channels differ, a coloured solid and a rotated camera, property by property.
struct SceneCopy {
    std::string saved;
    // Copies, not pointers, because the host that owns the project is destroyed when LoadAndSave
    // returns.
    std::vector<simhost::Layer> layers;
    // One entry for each layer whose source is a solid, in the order of the composition's layers.
    std::vector<simhost::Value4> solid_colours;
};
SceneCopy LoadAndSave(const std::string& text) {
    simhost::Host host;  // one host at a time: each load has its own
    const simhost::LoadedScene scene = simhost::LoadSceneText(host, text, "scene.json", ".");
    SceneCopy copy;
    copy.saved = simhost::SaveSceneText(host, ".");
    for (int id : host.project().FindComp(scene.comp)->layers) {
        const simhost::Layer& l = *host.project().FindLayer(id);
        copy.layers.push_back(l);
        // A layer whose source item is not found is passed over here, though it has already been
        // copied above; the kind check then leaves out items that are not solids.
        if (const simhost::Item* source = host.project().FindItem(l.source_item)) {
            if (source->source.kind == simhost::Source::Kind::kSolid)
                copy.solid_colours.push_back(source->source.color);
        }
    }
    return copy;
}

TEST(SceneFiles, EveryLightTypeAndColourReadsBackFromASavedScene) {
    const SceneCopy original = LoadAndSave(R"({"composition": {"width": 64, "height": 48},
      "layers": [
        {"kind": "camera", "position": [32, 24, -300], "point_of_interest": [30, 20, 0], "rotation_z": 5, "zoom": 250},
        {"kind": "light", "name": "P", "position": [1, 2, -3], "light": {"type": "parallel", "color": [0.9, 0.5, 0.1]}},
        {"kind": "light", "name": "S", "position": [4, 5, -6], "point_of_interest": [7, 8, 9],
         "light": {"type": "spot", "color": [0.2, 0.4, 0.8], "intensity": 80, "cone_angle": 50, "cone_feather": 30}},
        {"kind": "light", "name": "O", "light": {"type": "point", "color": [0.3, 0.6, 0.7]}},
        {"kind": "light", "name": "A", "light": {"type": "ambient", "color": [0.75, 0.25, 0.5], "intensity": 20}},
        {"kind": "solid", "name": "Wall", "size": [40, 30], "color": [0.6, 0.3, 0.15, 0.9],
         "rotation_x": 10, "rotation_y": 20, "rotation_z": 30, "material": {"metal": 40}}]})");
    // The second load starts from the first one's saved text, with the same base directory. Equal
    // texts alone would not be enough: a property that saving drops would be missing from both, so
    // the loaded layers are compared as well.
    const SceneCopy again = LoadAndSave(original.saved);
    EXPECT_EQ(again.saved, original.saved);
    ASSERT_EQ(again.layers.size(), original.layers.size());
    for (std::size_t i = 0; i < original.layers.size(); ++i) {
        const simhost::Layer& a = original.layers[i];
        const simhost::Layer& b = again.layers[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.object_type, a.object_type);
        EXPECT_EQ(b.light_type, a.light_type);
        EXPECT_EQ(b.flags, a.flags);
        // Equal counts, together with every key of the original being found below, mean that the
        // two layers hold the same set of streams, with none added.
        ASSERT_EQ(b.props.size(), a.props.size());
        for (const auto& [which, property] : a.props) {
            // Stops the test before at(), which would throw on a stream that is not there.
            ASSERT_EQ(b.props.count(which), 1u) << "stream " << which;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(b.props.at(which).value[k], property.value[k]) << "stream " << which << "[" << k << "]";
        }
    }
    // Only the Wall layer is a solid, so one colour is expected; the count is asserted first
    // because the loop below indexes entry 0 of both.
    ASSERT_EQ(original.solid_colours.size(), 1u);
    ASSERT_EQ(again.solid_colours.size(), 1u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(again.solid_colours[0][k], original.solid_colours[0][k]) << k;
}

TEST(Keyframes, EveryComponentIsInterpolatedLinearly) {
    simhost::Property p;
    // Keys at 0 and 2 seconds. Time 0.5 is a quarter of the way, so the first component is 1.0 -
    // 0.25 * 0.5 = 0.875 and the second 0.25 + 0.25 * 0.5 = 0.375. Times before the first key or
    // after the last hold that key's value.
    p.keys = {{0.0, {1.0, 0.25, 0.5, 0.75}}, {2.0, {0.5, 0.75, 0.25, 0.25}}};
    const struct {
        double t;
        simhost::Value4 want;
    } cases[] = {
        {-1.0, {1.0, 0.25, 0.5, 0.75}},
        {0.5, {0.875, 0.375, 0.4375, 0.625}},
        {1.0, {0.75, 0.5, 0.375, 0.5}},
        {3.0, {0.5, 0.75, 0.25, 0.25}},
    };
    for (const auto& c : cases) {
        const simhost::Value4 v = p.At(c.t);
        // Exact comparison works because the keys, the fractions and the results are all sums of
        // powers of two, which doubles hold without rounding.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k], c.want[k]) << "time " << c.t << ", component " << k;
    }
}

TEST(StoredPixels, IntegerDepthsRoundToTheNearestLevel) {
    // 0.3 / 255 above a level rounds down, 0.7 / 255 up; likewise at 16 bits (of 32768),
    // where a half level is exact in float and rounds away from zero.
    const struct {
        float v;
        // 10.3 / 255 is 1323.57 of 32768, hence 1324. The 20.5 case tells rounding away from zero
        // (21) from rounding to even (20), which 1.5 cannot, as both give 2. An input of 1.5 is
        // clamped to full scale.
        int level8, level16;
    } cases[] = {{0.0f, 0, 0},           {10.3f / 255, 10, 1324}, {10.7f / 255, 11, 1375}, {1.5f / 32768, 0, 2},
                 {20.5f / 32768, 0, 21}, {1.0f, 255, 32768},      {1.5f, 255, 32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        const PF_Pixel8 p8 = simhost::MakePixel<PF_Pixel8>({c.v, c.v, c.v, c.v});
        EXPECT_EQ(p8.alpha, c.level8);
        EXPECT_EQ(p8.red, c.level8);
        EXPECT_EQ(p8.green, c.level8);
        EXPECT_EQ(p8.blue, c.level8);
        const PF_Pixel16 p16 = simhost::MakePixel<PF_Pixel16>({c.v, c.v, c.v, c.v});
        EXPECT_EQ(p16.red, c.level16);
        EXPECT_EQ(p16.blue, c.level16);
    }
}

TEST(StoredPixels, ReadingGivesEachChannelOverItsFullScale) {
    // Every channel different, each read over its depth's full scale (255, 32768 or 1).
    World w8(Depth::k8, 1, 1), w16(Depth::k16, 1, 1), w32(Depth::k32, 1, 1);
    // The fields run alpha, red, green, blue, the same order as Argb, so a reader that mixed up
    // channels would fail at every depth.
    w8.Row<PF_Pixel8>(0)[0] = {255, 51, 102, 204};
    w16.Row<PF_Pixel16>(0)[0] = {32768, 16384, 8192, 1};
    // Float pixels have a scale of 1 and are not clamped: -0.5 and 1.25 must come back as they
    // are.
    w32.Row<PF_PixelFloat>(0)[0] = {0.75f, -0.5f, 1.25f, 0.125f};
    const struct {
        const World* world;
        simhost::Argb want;
    } cases[] = {{&w8, {1.0f, 51 / 255.0f, 102 / 255.0f, 204 / 255.0f}},
                 {&w16, {1.0f, 0.5f, 0.25f, 1 / 32768.0f}},
                 {&w32, {0.75f, -0.5f, 1.25f, 0.125f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.world->depth));
        const simhost::Argb p = simhost::ReadPixel(c.world->def, 0, 0);
        // No tolerance here: the 8-bit expectations are single float divisions by 255, so a result
        // that differs even in its last bit fails. The 16-bit ones divide by a power of two and
        // are exact.
        EXPECT_EQ(p.a, c.want.a);
        EXPECT_EQ(p.r, c.want.r);
        EXPECT_EQ(p.g, c.want.g);
        EXPECT_EQ(p.b, c.want.b);
    }
}

}  // namespace
