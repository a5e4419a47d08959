// Footage: PNG headers checked before anything is decoded, each file decoded (by the build's
// codec, images/codecs.cpp) and sampled into a layer's source world once per
// process for each size and depth it is used at.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "simhost/images/image_files.h"
#include "simhost/images/images.h"
#include "simhost/core/row_pool.h"

namespace simhost {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The signature and the IHDR chunk that must follow it: 33 bytes.
constexpr std::size_t kHeaderBytes = 33;

PngHeader ParseHeader(const std::uint8_t* b, std::size_t size, const std::string& name) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(b, kSignature, 8) != 0) throw ImageError(name + ": not a PNG file");
    if (size < kHeaderBytes || BigEndian32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) {
        throw ImageError(name + ": damaged PNG file (no image header)");
    }
    const std::uint32_t w = BigEndian32(b + 16), h = BigEndian32(b + 20);
    if (w == 0 || h == 0) throw ImageError(name + ": damaged PNG file (the header declares no pixels)");
    if (w > static_cast<std::uint32_t>(kMaxImageSide) || h > static_cast<std::uint32_t>(kMaxImageSide) ||
        std::uint64_t{w} * h > static_cast<std::uint64_t>(kMaxImagePixels)) {
        throw ImageError(name + ": " + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels is beyond the footage limit of " + std::to_string(kMaxImageSide) +
                         " pixels a side and " + std::to_string(kMaxImagePixels) + " pixels in all");
    }
    return {static_cast<A_long>(w), static_cast<A_long>(h), b[24]};
}

// Opens a PNG file and checks its header; the file is left at its start.
File OpenPng(const std::string& path, PngHeader* header) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ImageError(path + ": is a directory, not a PNG file");
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw ImageError(path + ": cannot be read: " + std::strerror(errno));
    std::uint8_t b[kHeaderBytes] = {};
    const std::size_t n = std::fread(b, 1, sizeof(b), f.get());
    if (std::ferror(f.get())) throw ImageError(path + ": cannot be read: " + std::strerror(errno));
    *header = ParseHeader(b, n, path);
    std::rewind(f.get());
    return f;
}

Image ToImage(const Footage& f) {
    Image image;
    image.width = f.width;
    image.height = f.height;
    image.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    for (A_long y = 0; y < f.height; ++y) {
        for (A_long x = 0; x < f.width; ++x) {
            image
                .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(x)] =
                f.Pixel(x, y);
        }
    }
    return image;
}

}  // namespace

Footage DecodeFootage(const std::string& path, int threads) {
    PngHeader header;
    File f = OpenPng(path, &header);
    Footage footage;
    DecodeCheckedPng(f.get(), nullptr, 0, header, path, &footage, threads);
    return footage;
}

PngHeader ReadPngHeader(const std::string& path) {
    PngHeader header;
    OpenPng(path, &header);
    return header;
}

Image ReadPng(const std::string& path) { return ToImage(DecodeFootage(path)); }

Image DecodePngBytes(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const PngHeader header = ParseHeader(data, size, name);
    Footage footage;
    DecodeCheckedPng(nullptr, data, size, header, name, &footage);
    return ToImage(footage);
}

Argb Footage::Pixel(A_long x, A_long y) const {
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    float c[4];
    for (int k = 0; k < 4; ++k) {
        if (sixteen) {
            const std::uint8_t* p = &samples[(at + static_cast<std::size_t>(k)) * 2];
            c[k] = ((p[0] << 8) | p[1]) / 65535.0f;
        } else {
            c[k] = samples[at + static_cast<std::size_t>(k)] / 255.0f;
        }
    }
    return {c[3], c[0], c[1], c[2]};
}

std::shared_ptr<World> FootageSource(const std::string& path, A_long layer_width, A_long layer_height, int ds,
                                     Depth depth, int threads) {
    // Keyed by the path with the file's size and time, so a rewritten file is read again, and
    // by what the world is made for. The cache keeps at most kCacheBytes of pixels; past that
    // older worlds are dropped.
    constexpr std::size_t kCacheBytes = std::size_t{1} << 30;
    using Key = std::tuple<std::string, A_long, A_long, int, int>;
    struct Entry {
        std::uintmax_t size;
        std::filesystem::file_time_type time;
        std::shared_ptr<World> world;
    };
    auto bytes = [](const World& w) {
        return static_cast<std::size_t>(w.def.rowbytes) * static_cast<std::size_t>(w.height());
    };
    static std::mutex mutex;
    static std::map<Key, Entry> cache;
    const Key key{path, layer_width, layer_height, ds, static_cast<int>(depth)};
    std::error_code ec1, ec2;
    const std::uintmax_t size = std::filesystem::file_size(path, ec1);
    const auto time = std::filesystem::last_write_time(path, ec2);
    const bool known = !ec1 && !ec2;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = cache.find(key);
        if (known && it != cache.end() && it->second.size == size && it->second.time == time) return it->second.world;
    }
    // Every pixel is sampled: the world's pixels need no clearing first.
    auto world = std::make_shared<World>(depth, layer_width / ds, layer_height / ds, World::Init::kUndefined);
    MakeFootageSource(path, layer_width, layer_height, ds, world.get(), threads);
    if (!known) return world;
    std::lock_guard<std::mutex> lock(mutex);
    cache.erase(key);
    std::size_t held = bytes(*world);
    for (auto it = cache.begin(); it != cache.end();) {
        if (held + bytes(*it->second.world) > kCacheBytes) {
            it = cache.erase(it);
        } else {
            held += bytes(*it->second.world);
            ++it;
        }
    }
    cache[key] = {size, time, world};
    return world;
}

namespace {

// What SampleFootage works from: the footage column of every layer column it samples, and
// each sample value's level (as Footage::Pixel computes it), both worked out once.
struct SampleTables {
    std::vector<A_long> columns;
    std::vector<float> levels;
};

// Rows [y0, y1) of the world: each pixel the average of its ds × ds block of layer pixels,
// in the same float operations, in the same order, as Footage::Pixel and WritePixel would
// do them one pixel at a time.
template <typename Pixel, bool kSixteen>
void SampleRows(const Footage& footage, std::int64_t lh, int ds, const SampleTables& t, World* world, A_long y0,
                A_long y1) {
    constexpr std::size_t kBytes = kSixteen ? 2 : 1;
    const std::size_t row_samples = static_cast<std::size_t>(footage.width) * 4;
    const float* level = t.levels.data();
    auto sample = [&](const std::uint8_t* row, A_long ix, int k) {
        const std::uint8_t* p = row + (static_cast<std::size_t>(ix) * 4 + static_cast<std::size_t>(k)) * kBytes;
        return level[kSixteen ? (p[0] << 8) | p[1] : p[0]];
    };
    const float n = static_cast<float>(ds * ds);
    for (A_long y = y0; y < y1; ++y) {
        Pixel* out = world->Row<Pixel>(y);
        for (A_long x = 0; x < world->width(); ++x) {
            float sa = 0, sr = 0, sg = 0, sb = 0;
            for (int by = 0; by < ds; ++by) {
                const std::int64_t ly = std::int64_t{y} * ds + by;
                const auto iy =
                    static_cast<std::size_t>(std::min<std::int64_t>(footage.height - 1, ly * footage.height / lh));
                const std::uint8_t* row = footage.samples.data() + iy * row_samples * kBytes;
                for (int bx = 0; bx < ds; ++bx) {
                    const A_long ix = t.columns[static_cast<std::size_t>(x) * static_cast<std::size_t>(ds) +
                                                static_cast<std::size_t>(bx)];
                    const float a = sample(row, ix, 3);
                    sa = sa + a;
                    sr = sr + sample(row, ix, 0) * a;
                    sg = sg + sample(row, ix, 1) * a;
                    sb = sb + sample(row, ix, 2) * a;
                }
            }
            out[x] = MakePixel<Pixel>({sa / n, sr / n, sg / n, sb / n});
        }
    }
}

// Full resolution (ds 1) from 8-bit footage: each channel's value depends only on its own
// sample and the alpha sample, so it is looked up in a table (EightBitTableOf) made with the
// same float operations as SampleRows. With one sample per pixel the sums above are 0 + a and
// 0 + c × a, which are a and c × a exactly (every level is a non-negative number, so no -0),
// and dividing by n = 1 changes nothing, so the table's pixels are SampleRows' bits.
template <typename Pixel>
struct EightBitTable {
    using Channel = decltype(Pixel{}.red);
    std::vector<Channel> premultiplied;  // [alpha × 256 + colour]
    std::vector<Channel> alpha;          // [alpha]
    explicit EightBitTable(const float* level) : premultiplied(256 * 256), alpha(256) {
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                premultiplied[static_cast<std::size_t>(a) * 256 + static_cast<std::size_t>(c)] =
                    MakePixel<Pixel>({0, level[c] * level[a], 0, 0}).red;
            }
            alpha[static_cast<std::size_t>(a)] = MakePixel<Pixel>({level[a], 0, 0, 0}).alpha;
        }
    }
};

// The table of each pixel type, made once per process (from 8-bit footage's levels, which are
// always v / 255, so `level` is read by the first call alone): made for every frame it took
// 0.2 ms of a 4K source, on one thread.
template <typename Pixel>
const EightBitTable<Pixel>& EightBitTableOf(const float* level) {
    static const EightBitTable<Pixel> table(level);
    return table;
}

// Whether an opaque 8-bit pixel comes out as its own samples, moved from RGBA to ARGB order:
// so when the table says so for alpha 255 (it does, with the levels v / 255, but it is checked
// here rather than assumed), and each of the world's columns is the footage column of its number.
template <typename Pixel>
bool OpaqueIsStraight(const EightBitTable<Pixel>& table, const SampleTables& t) {
    if constexpr (!std::is_same<Pixel, PF_Pixel8>::value) {
        return false;
    } else {
        if (table.alpha[255] != 255) return false;
        for (std::size_t c = 0; c < 256; ++c)
            if (table.premultiplied[255 * 256 + c] != c) return false;
        for (std::size_t x = 0; x < t.columns.size(); ++x)
            if (t.columns[x] != static_cast<A_long>(x)) return false;
        return true;
    }
}

// Pixels [0, width) of an 8-bit row of footage's own columns, 4 at a time where all 4 are
// opaque: each RGBA word turned into ARGB (a rotation by a byte); returns the first pixel not
// done (the tables do the rest, and any 4 with an alpha below 255).
std::size_t StraightOpaque(const std::uint8_t* row, PF_Pixel8* out, std::size_t width) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) & 0x8888) != 0x8888) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)));
    }
#endif
    return x;
}

// World pixels [x0, x1) of a row from `row`, 8-bit samples of a footage row from its column
// `first` on, world column x from footage column columns[x] (x itself where `straight`, which
// only a table and columns that OpaqueIsStraight accepts allow).
template <typename Pixel>
void SampleColumnsEightBit(const std::uint8_t* row, std::size_t first, const A_long* columns,
                           const EightBitTable<Pixel>& table, bool straight, Pixel* out, std::size_t x0,
                           std::size_t x1) {
    for (std::size_t x = x0; x < x1;) {
        if (straight) {
            if constexpr (std::is_same<Pixel, PF_Pixel8>::value)
                x += StraightOpaque(row + (x - first) * 4, out + x, x1 - x);
            if (x == x1) break;
        }
        // One pixel by the tables (then the next 4 are tried straight again).
        const std::uint8_t* p = row + (static_cast<std::size_t>(columns[x]) - first) * 4;
        const auto* pre = table.premultiplied.data() + static_cast<std::size_t>(p[3]) * 256;
        out[x] = Pixel{table.alpha[p[3]], pre[p[0]], pre[p[1]], pre[p[2]]};
        ++x;
    }
}

template <typename Pixel>
void SampleRowsEightBitFull(const Footage& footage, std::int64_t lh, const SampleTables& t,
                            const EightBitTable<Pixel>& table, bool straight, World* world, A_long y0, A_long y1) {
    const std::size_t row_samples = static_cast<std::size_t>(footage.width) * 4;
    const auto width = static_cast<std::size_t>(std::max<A_long>(world->width(), 0));
    for (A_long y = y0; y < y1; ++y) {
        const auto iy =
            static_cast<std::size_t>(std::min<std::int64_t>(footage.height - 1, std::int64_t{y} * footage.height / lh));
        SampleColumnsEightBit(footage.samples.data() + iy * row_samples, 0, t.columns.data(), table, straight,
                              world->Row<Pixel>(y), 0, width);
    }
}

// The tables SampleFootage works from, for footage of footage_width columns (16-bit or not)
// into `world` from a layer `layer_width` wide at 1/ds.
SampleTables MakeTables(A_long footage_width, bool sixteen, A_long layer_width, int ds, const World& world) {
    const std::int64_t lw = std::max<A_long>(layer_width, 1);
    SampleTables t;
    t.columns.resize(static_cast<std::size_t>(std::max<A_long>(world.width(), 0)) * static_cast<std::size_t>(ds));
    for (std::size_t lx = 0; lx < t.columns.size(); ++lx) {
        t.columns[lx] = static_cast<A_long>(
            std::min<std::int64_t>(footage_width - 1, static_cast<std::int64_t>(lx) * footage_width / lw));
    }
    t.levels.resize(sixteen ? 65536 : 256);
    for (std::size_t v = 0; v < t.levels.size(); ++v)
        t.levels[v] = sixteen ? static_cast<float>(v) / 65535.0f : static_cast<float>(v) / 255.0f;
    return t;
}

// The rows of `world` in bands by its memory: the rows that start in each part of CutPages
// (core/row_pool.h), of four parts a thread, so that threads are seldom left waiting for the last.
// A footage layer's source is mostly fresh memory, faulted in as it is sampled; bands of a few
// rows each, handed out in turn, had every thread fault in pages of the same page-table page at
// once, queued on its lock.
struct PageRowBands {
    PageParts parts;
    const char* base = nullptr;
    std::size_t rowbytes = 1;
    A_long height = 0;

    A_long count() const { return parts.count(); }
    A_long begin(A_long band) const { return band == 0 ? 0 : RowFrom(parts.from(band)); }
    A_long end(A_long band) const { return band + 1 >= count() ? height : RowFrom(parts.from(band + 1)); }
    // The first row that starts at or after `p`.
    A_long RowFrom(const char* p) const {
        const auto bytes = static_cast<std::size_t>(p - base);
        return static_cast<A_long>(
            std::min<std::size_t>((bytes + rowbytes - 1) / rowbytes, static_cast<std::size_t>(height)));
    }
};

PageRowBands CutWorldPages(World* world, int threads) {
    PageRowBands b;
    b.height = std::max<A_long>(world->height(), 0);
    b.base = world->Row<char>(0);
    b.rowbytes = static_cast<std::size_t>(std::max<std::ptrdiff_t>(world->def.rowbytes, 1));
    b.parts = CutPages(world->Row<char>(0), b.rowbytes * static_cast<std::size_t>(b.height), 4 * std::max(threads, 1));
    return b;
}

// Writes a byte into every page of `world`'s memory (which is then written whole), a part of
// CutPages a thread (RunPageParts): a fresh world's pages are faulted in a contiguous part a
// thread; a kept one's are rewritten once, at little cost.
void TouchPages(World* world, int threads) {
    constexpr std::size_t kPage = 4096;
    const std::size_t size =
        static_cast<std::size_t>(std::max<A_long>(world->def.rowbytes, 0)) * static_cast<std::size_t>(world->height());
    RunPageParts(world->Row<char>(0), size, threads, [](char* from, std::size_t bytes) {
        for (std::size_t at = 0; at < bytes; at += kPage) reinterpret_cast<volatile char*>(from)[at] = 0;
    });
}

}  // namespace

void SampleFootage(const Footage& footage, A_long layer_width, A_long layer_height, int ds, World* world, int threads) {
    // Layer to footage coordinates in 64 bits: a layer coordinate times a footage size
    // exceeds 32 bits for large sizes.
    const std::int64_t lh = std::max<A_long>(layer_height, 1);
    const SampleTables t = MakeTables(footage.width, footage.sixteen, layer_width, ds, *world);
    const PageRowBands bands = CutWorldPages(world, threads);
    if (ds == 1 && !footage.sixteen) {
        auto run = [&](auto pixel) {
            using Pixel = decltype(pixel);
            const EightBitTable<Pixel>& table = EightBitTableOf<Pixel>(t.levels.data());
            const bool straight = OpaqueIsStraight(table, t);
            SharedRowPool().Run(bands.count(), threads, [&](A_long band) {
                SampleRowsEightBitFull<Pixel>(footage, lh, t, table, straight, world, bands.begin(band),
                                              bands.end(band));
                return true;
            });
        };
        if (world->depth == Depth::k8)
            run(PF_Pixel8{});
        else if (world->depth == Depth::k16)
            run(PF_Pixel16{});
        else
            run(PF_PixelFloat{});
        return;
    }
    using Rows = void (*)(const Footage&, std::int64_t, int, const SampleTables&, World*, A_long, A_long);
    const Rows rows = world->depth == Depth::k8
                          ? (footage.sixteen ? SampleRows<PF_Pixel8, true> : SampleRows<PF_Pixel8, false>)
                      : world->depth == Depth::k16
                          ? (footage.sixteen ? SampleRows<PF_Pixel16, true> : SampleRows<PF_Pixel16, false>)
                          : (footage.sixteen ? SampleRows<PF_PixelFloat, true> : SampleRows<PF_PixelFloat, false>);
    // Each band writes only its own rows; every pixel is computed as on one thread.
    SharedRowPool().Run(bands.count(), threads, [&](A_long band) {
        rows(footage, lh, ds, t, world, bands.begin(band), bands.end(band));
        return true;
    });
}

void MakeFootageSource(const std::string& path, A_long layer_width, A_long layer_height, int ds, World* world,
                       int threads) {
    PngHeader header;
    File f = OpenPng(path, &header);
    Footage footage;
    // 8-bit footage at its own size and full resolution: its samples may come row by row, as
    // they are undone, each world pixel from the footage pixel of its own place (as SampleFootage
    // makes it), without the samples' being kept.
    if (ds == 1 && header.width == layer_width && header.height == layer_height && world->width() == layer_width &&
        world->height() == layer_height && header.bit_depth == 8) {
        const SampleTables t = MakeTables(header.width, false, layer_width, 1, *world);
        // Its rows are written in column strips, every thread in every row: the world's pages
        // are first touched here, a part of CutPages a thread, since on fresh memory the strips
        // had all the threads faulting in pages of one page-table page at once (22 % of a 4K
        // command's samples on that page's lock, the command 1.3x slower on eight threads).
        if (threads > 1) TouchPages(world, threads);
        auto decode = [&](auto pixel) {
            using Pixel = decltype(pixel);
            const EightBitTable<Pixel>& table = EightBitTableOf<Pixel>(t.levels.data());
            const bool straight = OpaqueIsStraight(table, t);
            const SampleSegments sink = [&](std::size_t y, std::size_t x0, std::size_t x1, const std::uint8_t* row) {
                SampleColumnsEightBit(row, x0 / 4, t.columns.data(), table, straight,
                                      world->Row<Pixel>(static_cast<A_long>(y)), x0 / 4, x1 / 4);
            };
            return DecodeCheckedPng(f.get(), nullptr, 0, header, path, &footage, threads, &sink);
        };
        const bool handed = world->depth == Depth::k8    ? decode(PF_Pixel8{})
                            : world->depth == Depth::k16 ? decode(PF_Pixel16{})
                                                         : decode(PF_PixelFloat{});
        if (handed) return;
    } else {
        DecodeCheckedPng(f.get(), nullptr, 0, header, path, &footage, threads);
    }
    SampleFootage(footage, layer_width, layer_height, ds, world, threads);
}

}  // namespace simhost
