// Runs on Windows (under Wine with a virtual display in CI): the GDI label canvas draws a
// label text black on opaque white, upright, left-aligned and vertically centred, measured
// with the font that draws it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/suite_cache.h"
#include "overlay/label_canvas.h"
#include "tests/windows/check.h"

namespace {

ambrell_test::Checker Check;

A_Err GetMainHWND(void* main_hwnd) {
    *static_cast<HWND*>(main_hwnd) = nullptr;  // no main window: the screen's context
    return A_Err_NONE;
}
AEGP_UtilitySuite7 g_utility = {};
SPErr AcquireSuite(const char*, A_long version, const void** suite) {
    *suite = version == 7 ? &g_utility : nullptr;
    return *suite != nullptr ? 0 : PF_Err_BAD_CALLBACK_PARAM;
}
SPErr ReleaseSuite(const char*, A_long) { return 0; }

}  // namespace

int main() {
    g_utility.AEGP_GetMainHWND = GetMainHWND;
    SPBasicSuite basic = {};
    basic.AcquireSuite = AcquireSuite;
    basic.ReleaseSuite = ReleaseSuite;
    ambrell::SuiteCache suites(&basic);

    const A_short w1 = ambrell::MeasureLabelText("1");
    const A_short w4 = ambrell::MeasureLabelText("1234");
    Check(w1 > 0 && w4 > w1, "wider texts measure wider");

    const A_long width = w4, height = 26;
    std::vector<PF_Pixel8> pixels(static_cast<std::size_t>(width) * height, PF_Pixel8{0, 7, 7, 7});
    PF_EffectWorld label = {};
    label.data = pixels.data();
    label.width = width;
    label.height = height;
    label.rowbytes = width * static_cast<A_long>(sizeof(PF_Pixel8));
    ambrell::LabelCanvas* canvas = nullptr;
    Check(ambrell::CreateLabelCanvas(suites, &label, &canvas) == PF_Err_NONE && canvas != nullptr, "canvas");
    if (canvas != nullptr) {
        ambrell::RenderLabelText(canvas, &label, "1234");
        bool opaque_black_or_white = true;
        int ink = 0, first_row = -1, last_row = -1, first_col = width;
        for (A_long y = 0; y < height; ++y) {
            for (A_long x = 0; x < width; ++x) {
                const PF_Pixel8 p = pixels[static_cast<std::size_t>(y) * width + x];
                const bool white = p.red == 255 && p.green == 255 && p.blue == 255;
                const bool black = p.red == 0 && p.green == 0 && p.blue == 0;
                opaque_black_or_white = opaque_black_or_white && p.alpha == 255 && (white || black);
                if (black) {
                    ++ink;
                    if (first_row < 0) first_row = y;
                    last_row = y;
                    if (x < first_col) first_col = x;
                }
            }
        }
        Check(opaque_black_or_white, "opaque black on white");
        Check(ink > 20, "the text is drawn");
        Check(first_col <= 2, "left-aligned");
        Check(first_row > 0 && last_row < height - 1 && std::abs((first_row + last_row) - (height - 1)) <= 3,
              "vertically centred");
        // The label the right way up: a 7's bar is its top row of ink, its stem ends at the
        // bottom in a narrow stroke (a label read from the bitmap bottom-up has them swapped).
        ambrell::RenderLabelText(canvas, &label, "7");
        std::vector<int> row_ink(static_cast<std::size_t>(height), 0);
        for (A_long y = 0; y < height; ++y) {
            for (A_long x = 0; x < width; ++x)
                row_ink[static_cast<std::size_t>(y)] += pixels[static_cast<std::size_t>(y) * width + x].red == 0;
        }
        int top = -1, bottom = -1;
        for (A_long y = 0; y < height; ++y) {
            if (row_ink[static_cast<std::size_t>(y)] > 0) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        Check(top >= 0 && row_ink[static_cast<std::size_t>(top)] > row_ink[static_cast<std::size_t>(bottom)],
              "upright: a 7's bar at the top");
        ambrell::ReleaseLabelCanvas(canvas);
    }
    return Check.Finish("gdi labels");
}
