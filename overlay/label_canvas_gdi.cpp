// The label canvas on Windows: a GDI memory device context with a top-down bitmap, drawn in
// the device context's default font and text colour (black) on white.
#include <windows.h>

#include <new>
#include <vector>

#include "host/aegp_suites.h"
#include "overlay/label_canvas.h"

namespace ambrell {

// The label bitmap has no field of its own: it stays selected in dc between calls, and the other
// functions fetch it from there with GetCurrentObject.
struct LabelCanvas {
    HDC dc;
    HBITMAP original;  // the bitmap the fresh device context came with
};

namespace {

constexpr LONG kPixelsPerMetre = 2938;
constexpr COLORREF kWhite = 0xFFFFFF;

// Describes the pixels both when the bitmap is created and when it is read back, so the row order
// and layout agree. At 32 bits a pixel, rows need no padding.
BITMAPINFOHEADER LabelHeader(LONG even_width, LONG height) {
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof(BITMAPINFOHEADER);  // 40
    h.biWidth = even_width;
    h.biHeight = -height;  // rows top-down
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = 0;
    h.biXPelsPerMeter = kPixelsPerMetre;
    h.biYPelsPerMeter = kPixelsPerMetre;
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    return h;
}

}  // namespace

A_short MeasureLabelText(const char* text) {
    HDC screen = GetDC(nullptr);
    SIZE extent = {};
    GetTextExtentPoint32A(screen, text, static_cast<int>(lstrlenA(text)), &extent);
    ReleaseDC(nullptr, screen);
    return static_cast<A_short>(extent.cx & 0xFFFF);
}

PF_Err CreateLabelCanvas(SuiteCache& suites, const PF_EffectWorld* label_image, LabelCanvas** canvas) {
    *canvas = nullptr;
    // Without the suite (version 7, else the published version 6) the labels are drawn on a
    // context compatible with the screen's, as without a main window.
    const auto* utility = suites.Find<AEGP_UtilitySuite7>(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7);
    if (utility == nullptr) utility = suites.Find<AEGP_UtilitySuite6>(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
    HWND main_window = nullptr;
    if (utility != nullptr) utility->AEGP_GetMainHWND(&main_window);
    HDC window_dc = GetDC(main_window);
    HDC dc = CreateCompatibleDC(window_dc);
    ReleaseDC(main_window, window_dc);
    if (dc == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    // Rounds up to even: a 33-pixel label gets a 34-pixel canvas, and 34 stays 34.
    const LONG even_width = (label_image->width + 1) & ~1;
    const BITMAPINFOHEADER header = LabelHeader(even_width, label_image->height);
    // No initial bits are passed, so the contents are undefined until RenderLabelText fills them.
    HBITMAP bitmap = CreateDIBitmap(dc, &header, 0, nullptr, nullptr, 0);
    if (bitmap == nullptr) {
        DeleteDC(dc);
        return PF_Err_OUT_OF_MEMORY;
    }
    // GDI merely stores this size with the bitmap; RenderLabelText reads it back as its drawing
    // area and row stride. Without it the size would read as 0 x 0 and no label pixel would be
    // written.
    SetBitmapDimensionEx(bitmap, even_width, label_image->height, nullptr);
    auto* c = new (std::nothrow) LabelCanvas{dc, nullptr};
    // The bitmap is not yet selected into the context, so both can be deleted directly here.
    if (c == nullptr) {
        DeleteObject(bitmap);
        DeleteDC(dc);
        return PF_Err_OUT_OF_MEMORY;
    }
    // SelectObject returns the bitmap it displaces, which is kept for the later swaps.
    c->original = static_cast<HBITMAP>(SelectObject(dc, bitmap));
    SetBkColor(dc, kWhite);
    *canvas = c;
    return PF_Err_NONE;
}

// Repaints the whole canvas first, so one canvas can serve several texts in turn with nothing left
// of the previous one.
void RenderLabelText(LabelCanvas* canvas, PF_EffectWorld* label_image, const char* text) {
    HBITMAP bitmap = static_cast<HBITMAP>(GetCurrentObject(canvas->dc, OBJ_BITMAP));
    SIZE size = {};
    GetBitmapDimensionEx(bitmap, &size);
    RECT area = {0, 0, size.cx, size.cy};
    HBRUSH white = CreateSolidBrush(kWhite);
    FillRect(canvas->dc, &area, white);
    DeleteObject(white);
    // DT_VCENTER takes effect only together with DT_SINGLELINE; -1 means the text is
    // null-terminated.
    DrawTextA(canvas->dc, text, -1, &area, DT_SINGLELINE | DT_VCENTER);

    // GetDIBits wants the bitmap out of the device context while it reads it.
    BITMAPINFO info = {};
    info.bmiHeader = LabelHeader(size.cx, size.cy);
    std::vector<DWORD> bits(static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy));
    SelectObject(canvas->dc, canvas->original);
    GetDIBits(canvas->dc, bitmap, 0, static_cast<UINT>(size.cy), bits.data(), &info, DIB_RGB_COLORS);
    // Selected again because the next call, and ReleaseLabelCanvas, look for the bitmap in the
    // context.
    SelectObject(canvas->dc, bitmap);

    auto* base = static_cast<A_u_char*>(label_image->data);
    for (A_long y = 0; y < label_image->height && y < size.cy; ++y) {
        auto* row = reinterpret_cast<PF_Pixel8*>(base + static_cast<std::ptrdiff_t>(y) * label_image->rowbytes);
        for (A_long x = 0; x < label_image->width; ++x) {
            // The stride is the even canvas width, not the label's: for a 33-pixel label, row 1
            // starts at index 34 and the last pixel of each row is skipped.
            const DWORD bgrx = bits[static_cast<std::size_t>(y) * size.cx + x];
            row[x] = {255, static_cast<A_u_char>(bgrx >> 16), static_cast<A_u_char>(bgrx >> 8),
                      static_cast<A_u_char>(bgrx)};
        }
    }
}

// The original bitmap goes back in first, since GDI does not delete a bitmap that is still
// selected. The canvas must not be null.
void ReleaseLabelCanvas(LabelCanvas* canvas) {
    HGDIOBJ bitmap = GetCurrentObject(canvas->dc, OBJ_BITMAP);
    SelectObject(canvas->dc, canvas->original);
    DeleteObject(bitmap);
    DeleteDC(canvas->dc);
    delete canvas;
}

}  // namespace ambrell
