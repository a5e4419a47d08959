// The composition view's drawing, inside: the layers as the compositor holds them once
// rendered, and the row kernels that sample and composite them a piece of an output row at
// a time (compositor_draw.cpp on every processor, compositor_avx2.cpp where the processor has
// AVX2). Every kernel does, for every pixel, exactly the IEEE operations of the per-pixel
// sampling and compositing described in compositor_draw.cpp, in the same order, so all of them
// give the same bits; the files are compiled without fused multiply-add contraction
// (simhost/CMakeLists.txt).
#ifndef AMBRELL_SIMHOST_RENDER_COMPOSITOR_ROWS_H
#define AMBRELL_SIMHOST_RENDER_COMPOSITOR_ROWS_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "simhost/render/render.h"

namespace simhost {
namespace compositing {

// Rows are output coordinates, columns the layer point's X, Y and 1.
using Mat3 = std::array<std::array<double, 3>, 3>;

// A layer ready to be drawn: its pixels at the render's resolution and the map from an
// output position back to a point of the layer.
struct DrawnLayer {
    std::shared_ptr<World> pixels;  // a footage source is shared and only read
    Mat3 view_to_layer{};           // homogeneous: (x, y, 1) -> q; layer point (q0, q1) / q2
    bool three_d = false;
    double opacity = 1;
};

// Consecutive layers drawn together: one 2D layer, or a run of adjacent 3D layers that are
// sorted among themselves per pixel.
struct DrawGroup {
    bool three_d = false;
    std::vector<const DrawnLayer*> layers;  // bottom of the stack first
};

// A composition with its layers rendered, ready to be drawn into a picture.
struct Prepared {
    std::vector<DrawnLayer> layers;  // bottom of the stack first
    std::vector<DrawGroup> groups;   // pointing into `layers`
    double background[3] = {0, 0, 0};
    int ds = 1;
};

// Output pixels a kernel call covers at most: the working arrays of one call stay in the
// first-level cache.
inline constexpr int kChunk = 128;

// The column part of a separable layer's sampling at one output pixel of every row: whether
// the layer reaches the column (q2 > 0, -1 < u < width), floor(u) and u - floor(u).
struct Column {
    std::int32_t i = 0;
    bool reach = false;
    double tu = 0;
};

// A layer as one output row sees it.
struct LayerRow {
    const char* data = nullptr;  // the layer's first row
    std::ptrdiff_t rowbytes = 0;
    A_long width = 0, height = 0;
    Mat3 g{};                  // view_to_layer
    double gy[3] = {0, 0, 0};  // g[k][1] × vy, vy the row centre's full-resolution position
    double opacity = 1;
    int ds = 1;
    // The map's third coordinate is exactly 1 everywhere (a 2D layer's): the divisions by
    // it, and the depth 1 / 1, are skipped, giving the same values.
    bool flat = false;
    // A layer on whole pixels (integer depths only): output pixel x shows layer pixel
    // (x + dx, j) on its centre, or nothing where that is outside the layer; the sampling
    // steps come to exactly that.
    bool aligned = false;
    A_long dx = 0, j = 0;
    // A separable layer (compositor_draw.cpp): its column parts for every output pixel of the row,
    // and the row part, the same for all of them: whether -1 < v < height, floor(v), v -
    // floor(v) and the depth. Null: every pixel's position is found on its own.
    const Column* columns = nullptr;
    // Output pixels inside .. inside_end - 1 all reach the layer with both pixels of their
    // pair within its width (0 <= i < width - 1); none such where inside == inside_end.
    A_long inside = 0, inside_end = 0;
    bool row_reach = false;
    A_long row_j = 0;
    double row_tv = 0, row_depth = 1;
    // With columns, optionally: the bilinear mix's top and bottom for every output pixel of
    // the row (HorizontalMix of layer rows row_j and row_j + 1), a row below uses them again.
    const double* top = nullptr;
    const double* bottom = nullptr;
};

// What the kernels write for output pixels x0 .. x0 + n - 1 (n at most kChunk) of a row.
// `over`: each sample is composited over the premultiplied a, r, g, b doubles of `acc`
// (4 a pixel) where the layer reaches; otherwise the sample goes to `colour` (4 doubles a
// pixel), its depth in front of the camera to `depth` and whether the layer reaches to
// `hit` (1 or 0); colour and depth are unspecified where it does not.
struct Kernels {
    void (*over8)(const LayerRow&, A_long x0, int n, double* acc);
    void (*over16)(const LayerRow&, A_long x0, int n, double* acc);
    void (*over_float)(const LayerRow&, A_long x0, int n, double* acc);
    void (*collect8)(const LayerRow&, A_long x0, int n, double* colour, double* depth, unsigned char* hit);
    void (*collect16)(const LayerRow&, A_long x0, int n, double* colour, double* depth, unsigned char* hit);
    void (*collect_float)(const LayerRow&, A_long x0, int n, double* colour, double* depth, unsigned char* hit);
    // `over` for the layer at the bottom of the stack, straight onto the background (its a, r,
    // g, b as 4 doubles): acc is written, not read, with what `over` leaves on accumulators
    // that hold the background, so the background need not be copied into them first.
    void (*first8)(const LayerRow&, A_long x0, int n, const double* background, double* acc);
    void (*first16)(const LayerRow&, A_long x0, int n, const double* background, double* acc);
    void (*first_float)(const LayerRow&, A_long x0, int n, const double* background, double* acc);
    // The composited doubles of n pixels to the picture's pixels, as WritePixel converts
    // them once narrowed to floats.
    void (*store8)(const double* acc, int n, PF_Pixel8* out);
    void (*store16)(const double* acc, int n, PF_Pixel16* out);
    void (*store_float)(const double* acc, int n, PF_PixelFloat* out);
    // For a layer with columns: c00 + (c10 - c00) tu of layer row r (transparent outside the
    // layer), 4 doubles for each of the output pixels 0 .. width - 1 the columns reach (the
    // others left as they are); null in a set that does not keep them.
    void (*mix8)(const LayerRow&, A_long r, A_long width, double* h);
    void (*mix16)(const LayerRow&, A_long r, A_long width, double* h);
    void (*mix_float)(const LayerRow&, A_long r, A_long width, double* h);
};

enum class KernelSet { kBest, kScalar, kAvx2 };

// The kernels of a set; null where the build or the processor lacks it. kBest is AVX2 where
// there is AVX2, else the scalar set.
const Kernels* KernelsFor(KernelSet set);
// compositor_avx2.cpp's set (it checks nothing; KernelsFor asks the processor).
const Kernels& Avx2Kernels();

// The composition's layers rendered with their effects, as RenderComposition draws them.
// err and failed_layer as in CompositionResult; the messages are appended to `messages`.
PF_Err Prepare(Host& host, int comp, const RenderOptions& options, Prepared* out, std::string* failed_layer,
               std::vector<std::string>* messages);

// Draws a prepared composition into `picture` (of the options' depth, the composition's size
// over ds) with the kernel set, on the host's row pool at `threads`.
void Draw(const Prepared& prepared, KernelSet set, int threads, World* picture);

}  // namespace compositing
}  // namespace simhost

#endif
