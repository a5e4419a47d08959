// Large blocks kept and reused (core/blocks.h), worlds made from them, and the output world a
// render command gets.
#include "simhost/core/blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "simhost/images/images.h"
#include "simhost/model/scene_file.h"
#include "simhost/render/render.h"
#include "simhost/simhost.h"

namespace {

using simhost::Depth;
using simhost::World;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The sanitizers' builds give every block back to the system at once (so a use after it is
// given back is still caught): there nothing is kept to reuse.
bool Keeps() {
    bool zeroed = false;
    void* p = simhost::TakeBlock(3 * kMiB, &zeroed);
    simhost::GiveBackBlock(p, 3 * kMiB);
    const bool kept = simhost::KeptBlockBytes() > 0;
    p = simhost::TakeBlock(5 * kMiB + 1, &zeroed);  // a size none fits: what is kept goes back
    simhost::GiveBackBlock(p, 5 * kMiB + 1);
    return kept;
}

// Gives back every block kept, by asking for sizes no block has (the last of them is kept).
void Drain() {
    bool zeroed = false;
    void* p = simhost::TakeBlock(37 * kMiB, &zeroed);
    simhost::GiveBackBlock(p, 37 * kMiB);
    p = simhost::TakeBlock(39 * kMiB, &zeroed);
    simhost::GiveBackBlock(p, 39 * kMiB);
    p = simhost::TakeBlock(41 * kMiB, &zeroed);
    EXPECT_EQ(simhost::KeptBlockBytes(), 0u);
    simhost::GiveBackBlock(p, 41 * kMiB);
}

TEST(Blocks, ABlockGivenBackIsTakenAgainForTheSameSizeAndAnyOtherSizeGivesItBack) {
    if (!Keeps()) GTEST_SKIP() << "this build keeps no blocks";
    Drain();
    bool zeroed = false;
    auto* a = static_cast<std::uint8_t*>(simhost::TakeBlock(6 * kMiB + 5, &zeroed));
    EXPECT_TRUE(zeroed);  // freshly mapped
    for (std::size_t i = 0; i < 6 * kMiB + 5; i += 4096) EXPECT_EQ(a[i], 0);
    std::memset(a, 0x3C, 6 * kMiB + 5);
    simhost::GiveBackBlock(a, 6 * kMiB + 5);
    EXPECT_GE(simhost::KeptBlockBytes(), 6 * kMiB + 5);
    // Another size within the same 2 MiB takes the same block, as it was left.
    auto* b = static_cast<std::uint8_t*>(simhost::TakeBlock(7 * kMiB, &zeroed));
    EXPECT_EQ(b, a);
    EXPECT_FALSE(zeroed);
    EXPECT_EQ(b[6 * kMiB], 0x3C);
    EXPECT_EQ(simhost::KeptBlockBytes(), 0u);
    simhost::GiveBackBlock(b, 7 * kMiB);
    // A size it does not fit: a new block, and the kept one given back to the system.
    auto* c = static_cast<std::uint8_t*>(simhost::TakeBlock(9 * kMiB, &zeroed));
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(simhost::KeptBlockBytes(), 0u);
    std::memset(c, 0x3C, 4 * kMiB);
    simhost::GiveBackBlock(c, 9 * kMiB);
    // Nor does a smaller size take a larger block (it would be given back as the smaller): the
    // kept one goes back to the system and the new block is fresh. (The system may map the new
    // block where the old one was, so its address says nothing.)
    auto* d = static_cast<std::uint8_t*>(simhost::TakeBlock(3 * kMiB, &zeroed));
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(simhost::KeptBlockBytes(), 0u);
    for (std::size_t i = 0; i < 3 * kMiB; i += 4096) ASSERT_EQ(d[i], 0) << "byte " << i;
    simhost::GiveBackBlock(d, 3 * kMiB);
    Drain();
}

TEST(Blocks, NoMoreThanFourAreKept) {
    if (!Keeps()) GTEST_SKIP() << "this build keeps no blocks";
    Drain();
    std::vector<void*> blocks;
    bool zeroed = false;
    for (int k = 0; k < 6; ++k) blocks.push_back(simhost::TakeBlock(2 * kMiB, &zeroed));
    for (void* p : blocks) simhost::GiveBackBlock(p, 2 * kMiB);
    EXPECT_EQ(simhost::KeptBlockBytes(), 4 * 2 * kMiB);
    Drain();
}

TEST(Blocks, SmallBlocksAreNotKept) {
    const std::size_t before = simhost::KeptBlockBytes();
    bool zeroed = true;
    void* p = simhost::TakeBlock(simhost::kLeastKeptBlock - 1, &zeroed);
    EXPECT_FALSE(zeroed);
    simhost::GiveBackBlock(p, simhost::kLeastKeptBlock - 1);
    EXPECT_EQ(simhost::KeptBlockBytes(), before);
}

// A world of zeros is zeros whatever block it was made in: one given back dirty by an earlier
// world of the same size, at every depth.
TEST(Blocks, AWorldOfZerosMadeInAReusedBlockIsClear) {
    const bool keeps = Keeps();
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
        SCOPED_TRACE(static_cast<int>(depth));
        const A_long w = 700, h = 513;  // about 1.4, 2.7 and 5.5 MiB
        const void* first = nullptr;
        {
            World dirty(depth, w, h, World::Init::kUndefined);
            first = dirty.def.data;
            std::memset(dirty.def.data, 0x77, static_cast<std::size_t>(dirty.def.rowbytes) * h);
        }
        World clear(depth, w, h);
        if (keeps) {
            EXPECT_EQ(clear.def.data, first);  // the dirty world's block, made clear
        }
        const auto* bytes = static_cast<const std::uint8_t*>(clear.def.data);
        const std::size_t n = static_cast<std::size_t>(clear.def.rowbytes) * h;
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < n; ++i) nonzero += bytes[i] != 0;
        EXPECT_EQ(nonzero, 0u);
    }
}

// The output world of a render is poisoned with the host's pattern (zeros with poisoning off)
// in every byte, in one band or many, whatever the block held before.
TEST(OutputWorld, EveryByteIsPoisonedOnAnyNumberOfThreads) {
    simhost::Host host;
    struct Case {
        bool poison;
        std::uint8_t pattern;
        int threads;
        Depth depth;
        A_long width, height;
    };
    const Case cases[] = {
        {true, simhost::Host::kPoisonPattern, 1, Depth::k8, 640, 480},
        {true, 0x5A, 3, Depth::k16, 333, 1025},
        {true, 0xFF, 8, Depth::k32, 257, 700},
        {false, 0, 2, Depth::k8, 1024, 600},
        {true, 0x11, 4, Depth::k8, 1, 3},
        {true, 0xC3, 15, Depth::k16, 1280, 1000},  // parts of 2 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " on " + std::to_string(c.threads));
        host.set_poison(c.poison, c.pattern);
        host.set_threads(c.threads);
        // A dirty world of the same size first, so that its block is the one reused.
        {
            World dirty(c.depth, c.width, c.height, World::Init::kUndefined);
            std::memset(dirty.def.data, 0x42, static_cast<std::size_t>(dirty.def.rowbytes) * c.height);
        }
        const std::unique_ptr<World> out = simhost::NewOutputWorld(host, c.depth, c.width, c.height);
        ASSERT_EQ(out->width(), c.width);
        ASSERT_EQ(out->height(), c.height);
        ASSERT_EQ(out->depth, c.depth);
        const std::uint8_t want = c.poison ? c.pattern : 0;
        std::size_t wrong = 0;
        for (A_long y = 0; y < c.height; ++y) {
            const auto* row = out->Row<std::uint8_t>(y);
            for (std::size_t i = 0; i < static_cast<std::size_t>(out->def.rowbytes); ++i) wrong += row[i] != want;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A solid layer's source is its colour in every pixel, premultiplied, at every depth and on
// any number of threads, whatever the block it is made in held before (larger ones are
// written in several parts, whose every byte must be the colour's).
TEST(SolidSource, EveryPixelIsTheColourOnAnyNumberOfThreads) {
    simhost::Host host;
    const struct {
        int threads;
        Depth depth;
        A_long width, height;
    } cases[] = {
        {1, Depth::k8, 1000, 1100}, {4, Depth::k8, 1000, 1100}, {15, Depth::k16, 333, 1025},
        {8, Depth::k32, 257, 700},  {3, Depth::k8, 1, 3},       {15, Depth::k32, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.depth)) + "-bit " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + " on " + std::to_string(c.threads));
        host.set_threads(c.threads);
        const std::string scene = R"({"composition": {"width": )" + std::to_string(c.width) + R"(, "height": )" +
                                  std::to_string(c.height) + R"(}, "layers": [{"kind": "solid", "size": [)" +
                                  std::to_string(c.width) + ", " + std::to_string(c.height) +
                                  R"(], "color": [0.25, 0.75, 0.5, 0.125]}]})";
        const simhost::LoadedScene loaded = simhost::LoadSceneText(host, scene, "solid.json", ".");
        const simhost::Layer& layer = *host.project().FindLayer(host.project().FindComp(loaded.comp)->layers.at(0));
        {
            World dirty(c.depth, c.width, c.height, World::Init::kUndefined);  // its block is the one reused
            std::memset(dirty.def.data, 0x42, static_cast<std::size_t>(dirty.def.rowbytes) * c.height);
        }
        const std::shared_ptr<World> source = simhost::LayerSourceWorld(host, layer, c.depth, 1);
        ASSERT_EQ(source->width(), c.width);
        ASSERT_EQ(source->height(), c.height);
        // The pixel as WritePixel makes it: alpha 0.125 and the colour times alpha.
        World one(c.depth, 1, 1);
        simhost::WritePixel(one.def, 0, 0, {0.125f, 0.03125f, 0.09375f, 0.0625f});
        const int bpp = simhost::BytesPerPixel(c.depth);
        std::size_t wrong = 0;
        for (A_long y = 0; y < c.height; ++y) {
            for (A_long x = 0; x < c.width; ++x)
                wrong += std::memcmp(source->Row<char>(y) + x * bpp, one.def.data, bpp) != 0;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
