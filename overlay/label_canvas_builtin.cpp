// The built-in label canvas for platforms without GDI: a 32-bit blue-green-red-x bitmap like
// GDI's, and a bitmap font of the label characters (digits and the minus sign) with the
// metrics of the Windows default font: 16-pixel cells, 8-pixel advance.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "overlay/label_canvas.h"

namespace ambrell {
namespace {

constexpr int kAdvance = 8;
constexpr int kCellHeight = 16;
constexpr int kGlyphTop = 3;  // first glyph row within the cell
constexpr int kGlyphRows = 11;
constexpr int kGlyphLeft = 1;

struct Glyph {
    char ch;
    const char* rows[kGlyphRows];
};

// 6 x 11 glyphs; '#' is ink.
constexpr Glyph kGlyphs[] = {
    {'0',
     {" #### ", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", " #### "}},
    {'1',
     {"  ##  ", " ###  ", "####  ", "  ##  ", "  ##  ", "  ##  ", "  ##  ", "  ##  ", "  ##  ", "  ##  ", "######"}},
    {'2',
     {" #### ", "##  ##", "    ##", "    ##", "   ## ", "  ##  ", " ##   ", "##    ", "##    ", "##    ", "######"}},
    {'3',
     {" #### ", "##  ##", "    ##", "    ##", "  ### ", "    ##", "    ##", "    ##", "    ##", "##  ##", " #### "}},
    {'4',
     {"    ##", "   ###", "  ####", " ## ##", "##  ##", "##  ##", "######", "    ##", "    ##", "    ##", "    ##"}},
    {'5',
     {"######", "##    ", "##    ", "##    ", "##### ", "    ##", "    ##", "    ##", "    ##", "##  ##", " #### "}},
    {'6',
     {"  ### ", " ##   ", "##    ", "##    ", "##### ", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", " #### "}},
    {'7',
     {"######", "    ##", "    ##", "   ## ", "   ## ", "  ##  ", "  ##  ", "  ##  ", " ##   ", " ##   ", " ##   "}},
    {'8',
     {" #### ", "##  ##", "##  ##", "##  ##", " #### ", "##  ##", "##  ##", "##  ##", "##  ##", "##  ##", " #### "}},
    {'9',
     {" #### ", "##  ##", "##  ##", "##  ##", "##  ##", " #####", "    ##", "    ##", "    ##", "   ## ", " ###  "}},
    {'-',
     {"      ", "      ", "      ", "      ", "      ", "######", "######", "      ", "      ", "      ", "      "}},
};

const Glyph* FindGlyph(char ch) {
    for (const Glyph& g : kGlyphs) {
        if (g.ch == ch) return &g;
    }
    return nullptr;  // other characters advance without ink
}

constexpr std::uint32_t kWhite = 0x00FFFFFF;
constexpr std::uint32_t kBlack = 0x00000000;

}  // namespace

struct LabelCanvas {
    int width;  // even
    int height;
    std::vector<std::uint32_t> bits;  // top-down rows of 0x00RRGGBB (bytes blue, green, red, x)
};

A_short MeasureLabelText(const char* text) { return static_cast<A_short>(std::strlen(text) * kAdvance); }

PF_Err CreateLabelCanvas(SuiteCache& /*suites*/, const PF_EffectWorld* label_image, LabelCanvas** canvas) {
    *canvas = nullptr;
    const int even_width = (label_image->width + 1) & ~1;
    std::unique_ptr<LabelCanvas> c(new (std::nothrow) LabelCanvas);
    if (c == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    c->width = even_width;
    c->height = label_image->height;
    // No memory for the pixels raises std::bad_alloc, which the entry point answers with
    // PF_Err_OUT_OF_MEMORY; the canvas is freed on the way.
    c->bits.assign(static_cast<std::size_t>(even_width) * static_cast<std::size_t>(c->height), kWhite);
    *canvas = c.release();
    return PF_Err_NONE;
}

void RenderLabelText(LabelCanvas* canvas, PF_EffectWorld* label_image, const char* text) {
    std::fill(canvas->bits.begin(), canvas->bits.end(), kWhite);
    // Vertically centred as the text cell: (height - cell) / 2, truncated toward zero.
    const int top = (canvas->height - kCellHeight) / 2;
    int pen = 0;
    for (const char* p = text; *p != '\0'; ++p, pen += kAdvance) {
        const Glyph* g = FindGlyph(*p);
        if (g == nullptr) continue;
        for (int r = 0; r < kGlyphRows; ++r) {
            const int y = top + kGlyphTop + r;
            if (y < 0 || y >= canvas->height) continue;
            for (int c = 0; g->rows[r][c] != '\0'; ++c) {
                const int x = pen + kGlyphLeft + c;
                if (g->rows[r][c] == '#' && x >= 0 && x < canvas->width) {
                    canvas->bits[static_cast<std::size_t>(y) * canvas->width + x] = kBlack;
                }
            }
        }
    }
    // Move the first `width` pixels of every row into the label image: opaque ARGB.
    auto* base = static_cast<A_u_char*>(label_image->data);
    for (int y = 0; y < label_image->height && y < canvas->height; ++y) {
        auto* row = reinterpret_cast<PF_Pixel8*>(base + static_cast<std::ptrdiff_t>(y) * label_image->rowbytes);
        for (int x = 0; x < label_image->width; ++x) {
            const std::uint32_t bgrx = canvas->bits[static_cast<std::size_t>(y) * canvas->width + x];
            row[x] = {255, static_cast<A_u_char>(bgrx >> 16), static_cast<A_u_char>(bgrx >> 8),
                      static_cast<A_u_char>(bgrx)};
        }
    }
}

void ReleaseLabelCanvas(LabelCanvas* canvas) { delete canvas; }

}  // namespace ambrell
