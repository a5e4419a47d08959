// Runs on Windows (under Wine on a virtual X display in CI): loads the effect DLL, gives it a
// minimal host whose main window is a real top-level window of this program, and sends
// PF_Cmd_ABOUT. While the box's own message loop runs, a thread timer of this program (its
// WM_TIMER is dispatched by that loop) inspects the dialog with Win32 calls, presses Escape
// and the close box, which must not end it, and then OK, which must. The first case also
// writes a screenshot of the screen for a person to look at.
// Usage: about_box_test DLL SCREENSHOT.bmp
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "effect/about.h"
#include "effect/effect_info.h"
#include "host/host.h"
#include "tests/windows/check.h"

namespace {

ambrell_test::Checker Check;

// ---- the minimal host ----------------------------------------------------------------------

HWND g_main_window = nullptr;  // what the host answers to the main-window query
int g_main_window_queries = 0;
std::string g_sprintf_format;  // the last format and text the host's sprintf saw and wrote
std::string g_sprintf_text;

PF_Err GetPlatformData(PF_ProgPtr, PF_PlatDataID which, void* data) {
    if (which != PF_PlatData_MAIN_WND) return PF_Err_BAD_CALLBACK_PARAM;
    ++g_main_window_queries;
    *static_cast<HWND*>(data) = g_main_window;
    return PF_Err_NONE;
}

int HostSprintf(A_char* buffer, const A_char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    g_sprintf_format = format;
    g_sprintf_text = buffer;
    return n;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(window, &r);
        HBRUSH brush = CreateSolidBrush(RGB(70, 90, 120));
        FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
        DeleteObject(brush);
        return 1;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

HWND CreateMainWindow(RECT at) {
    static const bool registered = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = MainWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        wc.lpszClassName = "AmbrellTestHostMain";
        return RegisterClassA(&wc) != 0;
    }();
    if (!registered) return nullptr;
    HWND w =
        CreateWindowExA(0, "AmbrellTestHostMain", "Host main window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, at.left, at.top,
                        at.right - at.left, at.bottom - at.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (w != nullptr) UpdateWindow(w);
    return w;
}

// ---- reading the screen ----------------------------------------------------------------------

// Pixels of a screen rectangle (or of a bitmap), top row first, as 0x00RRGGBB.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

Pixels CopyFrom(HDC source, int x, int y, int width, int height) {
    Pixels p;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib == nullptr) return p;
    HDC memory = CreateCompatibleDC(source);
    HGDIOBJ old = SelectObject(memory, dib);
    if (BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY)) {
        GdiFlush();
        p.width = width;
        p.height = height;
        const auto* px = static_cast<const std::uint32_t*>(bits);
        p.argb.assign(px, px + static_cast<std::size_t>(width) * height);
        for (auto& v : p.argb) v &= 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(dib);
    return p;
}

Pixels CaptureScreen(RECT r) {
    HDC screen = GetDC(nullptr);
    Pixels p = CopyFrom(screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
    ReleaseDC(nullptr, screen);
    return p;
}

Pixels BitmapPixels(HBITMAP bitmap) {
    BITMAP bm = {};
    if (GetObjectA(bitmap, sizeof(bm), &bm) == 0) return {};
    HDC screen = GetDC(nullptr);
    HDC source = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(source, bitmap);
    Pixels p = CopyFrom(source, 0, 0, bm.bmWidth, bm.bmHeight);
    SelectObject(source, old);
    DeleteDC(source);
    ReleaseDC(nullptr, screen);
    return p;
}

// An uncompressed 24-bit BMP, bottom row first; the build script turns it into a PNG.
bool WriteBmp(const char* path, const Pixels& p) {
    const int row = (p.width * 3 + 3) & ~3;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(row) * p.height;
    info.biSize = sizeof(info);
    info.biWidth = p.width;
    info.biHeight = p.height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(&file, sizeof(file), 1, f) == 1 && std::fwrite(&info, sizeof(info), 1, f) == 1;
    std::vector<unsigned char> line(static_cast<std::size_t>(row), 0);
    for (int y = p.height - 1; ok && y >= 0; --y) {
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t v = p.argb[static_cast<std::size_t>(y) * p.width + x];
            line[x * 3 + 0] = static_cast<unsigned char>(v);
            line[x * 3 + 1] = static_cast<unsigned char>(v >> 8);
            line[x * 3 + 2] = static_cast<unsigned char>(v >> 16);
        }
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    return std::fclose(f) == 0 && ok;
}

// ---- what the box must look like ---------------------------------------------------------------

std::string TextOf(HWND w) {
    char buffer[512] = {};
    GetWindowTextA(w, buffer, sizeof(buffer));
    return buffer;
}

std::string ClassOf(HWND w) {
    char buffer[64] = {};
    GetClassNameA(w, buffer, sizeof(buffer));
    return buffer;
}

// A rectangle of the dialog template in dialog units, as pixels of this dialog's client area.
// The dialog manager converts a control's position and its size each on its own.
RECT DialogUnits(HWND dialog, int x, int y, int width, int height) {
    RECT r = {x, y, width, height};
    MapDialogRect(dialog, &r);
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

RECT ClientRectOf(HWND dialog, HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Where the placement rule puts a box of the dialog's size over its reference window: written
// out here from the rule, read from the live windows.
POINT ExpectedPlace(HWND dialog, HWND reference) {
    if (reference == nullptr) reference = GetDesktopWindow();
    RECT client;
    GetClientRect(reference, &client);
    POINT origin = {0, 0};
    ClientToScreen(reference, &origin);
    RECT box;
    GetWindowRect(dialog, &box);
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    int offset = GetSystemMetrics(SM_CXSIZE);
    if ((GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU) == 0) offset -= offset / 3;
    const int free_w = client.right - client.left - w;
    const int free_h = client.bottom - client.top - h;
    POINT at = {origin.x + (free_w > 0 ? free_w : 0) / 2 - offset, origin.y + (free_h > 0 ? free_h : 0) / 3};
    const int screen_w = GetSystemMetrics(SM_CXSCREEN);
    const int screen_h = GetSystemMetrics(SM_CYSCREEN);
    if (at.x + w > screen_w) at.x = screen_w - w > 0 ? screen_w - w : 0;
    if (at.y + h > screen_h) at.y = screen_h - h > 0 ? screen_h - h : 0;
    return at;
}

HWND FindPicture(HWND dialog) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (ClassOf(c) == "Static" && (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) return c;
    }
    return nullptr;
}

// One About command driven from its own message loop: the case, and what the steps saw.
enum class Step { kFind, kAfterEscape, kAfterClose, kAfterOk };

struct Drive {
    HMODULE dll = nullptr;
    std::string name;  // the case, for the checks' messages
    bool pulled_into_corner = false;
    bool with_screenshot = false;
    const char* screenshot = nullptr;
    Step step = Step::kFind;
    HWND dialog = nullptr;
    int ticks = 0;
    bool inspected = false;
    bool alive_after_escape = false;
    bool alive_after_close = false;
    bool ok_pressed = false;
    bool gave_up = false;
};

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The child windows of a dialog as (id, rectangle in the dialog's client area).
std::vector<std::pair<int, RECT>> Controls(HWND dialog) {
    std::vector<std::pair<int, RECT>> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        out.emplace_back(GetDlgCtrlID(c), ClientRectOf(dialog, c));
    }
    return out;
}

// The box is dialog template 102 of the library: a hidden dialog made from that template here
// has its caption, its size and the same controls in the same places.
bool IsTemplate102(HWND box, HMODULE dll) {
    HWND reference = CreateDialogParamA(dll, MAKEINTRESOURCEA(102), nullptr, PlainDialogProc, 0);
    if (reference == nullptr) return false;
    RECT a, b;
    GetClientRect(box, &a);
    GetClientRect(reference, &b);
    const auto ca = Controls(box);
    const auto cb = Controls(reference);
    bool same = SameRect(a, b) && TextOf(box) == TextOf(reference) && ca.size() == cb.size();
    for (std::size_t i = 0; same && i < ca.size(); ++i) {
        same = ca[i].first == cb[i].first && SameRect(ca[i].second, cb[i].second);
    }
    DestroyWindow(reference);
    return same;
}

// The picture control on the screen shows LOGO1 of the library, pixel for pixel.
bool LogoOnScreen(HWND dialog, HMODULE dll) {
    HWND picture = FindPicture(dialog);
    if (picture == nullptr) return false;
    HANDLE logo = LoadImageA(dll, "LOGO1", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    const Pixels expected = BitmapPixels(static_cast<HBITMAP>(logo));
    if (logo != nullptr) DeleteObject(logo);
    RECT on_screen;
    GetWindowRect(picture, &on_screen);
    const Pixels shown = CaptureScreen(on_screen);
    return expected.width == 640 && expected.height == 360 && shown.argb == expected.argb;
}

void InspectBox(const Drive& d) {
    const HWND dialog = d.dialog;
    const std::string& name = d.name;
    Check(ClassOf(dialog) == "#32770", name + ": the box is a dialog");
    Check(IsTemplate102(dialog, d.dll), name + ": made from dialog template 102");
    Check(TextOf(dialog) == "About Plug-In", name + ": caption \"About Plug-In\"");
    const LONG style = GetWindowLongA(dialog, GWL_STYLE);
    const LONG wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    Check((style & wanted) == wanted, name + ": popup, caption, system menu, modal frame, shown");
    Check(GetWindow(dialog, GW_OWNER) == g_main_window, name + ": owned by the host's main window");

    // Template 102's geometry, in this dialog's own dialog units.
    RECT client;
    GetClientRect(dialog, &client);
    Check(SameRect(client, DialogUnits(dialog, 0, 0, 441, 265)), name + ": 441 x 265 dialog units");
    HWND ok = GetDlgItem(dialog, IDOK);
    Check(ok != nullptr && TextOf(ok) == "OK" && (GetWindowLongA(ok, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON &&
              SameRect(ClientRectOf(dialog, ok), DialogUnits(dialog, 384, 244, 50, 14)),
          name + ": default button OK at 384, 244; 50 x 14");

    const std::string line = std::string(ambrell::kEffectName) + ", v1.3.0 " + ambrell::kRightsNotice;
    HWND text = GetDlgItem(dialog, 3);
    Check(g_sprintf_format == "%s, v%d.%d.%d %s" && g_sprintf_text == line,
          name + ": the line is formatted by the host's sprintf");
    Check(text != nullptr && IsWindowVisible(text) && TextOf(text) == line &&
              SameRect(ClientRectOf(dialog, text), DialogUnits(dialog, 7, 247, 323, 11)),
          name + ": control 3 shows \"" + line + "\"");
    for (int id = 4; id <= 6; ++id) {
        HWND c = GetDlgItem(dialog, id);
        Check(c != nullptr && (GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE) == 0 && GetWindowTextLengthA(c) == 0,
              name + ": control " + std::to_string(id) + " hidden and empty");
    }

    HWND picture = FindPicture(dialog);
    RECT pr = {};
    if (picture != nullptr) pr = ClientRectOf(dialog, picture);
    const RECT origin = DialogUnits(dialog, 7, 7, 15, 13);
    Check(picture != nullptr && pr.left == origin.left && pr.top == origin.top && pr.right - pr.left == 640 &&
              pr.bottom - pr.top == 360,
          name + ": the picture at 7, 7 takes the bitmap's 640 x 360");
    Check(LogoOnScreen(dialog, d.dll), name + ": the screen shows LOGO1 in the picture control");

    RECT box;
    GetWindowRect(dialog, &box);
    const POINT at = ExpectedPlace(dialog, g_main_window);
    Check(box.left == at.x && box.top == at.y, name + ": placed at " + std::to_string(at.x) + ", " +
                                                   std::to_string(at.y) + " (is at " + std::to_string(box.left) + ", " +
                                                   std::to_string(box.top) + ")");
    if (d.pulled_into_corner) {
        Check(box.right == GetSystemMetrics(SM_CXSCREEN) && box.bottom == GetSystemMetrics(SM_CYSCREEN),
              name + ": pulled back flush with the screen's bottom-right corner");
    }

    if (d.with_screenshot) {
        RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        const Pixels shot = CaptureScreen(screen);
        Check(shot.width > 0 && WriteBmp(d.screenshot, shot), std::string("screenshot written to ") + d.screenshot);
    }
}

// ---- driving the box from inside its own message loop -------------------------------------------

Drive* g_drive = nullptr;

BOOL CALLBACK FindDialog(HWND w, LPARAM found) {
    if (ClassOf(w) == "#32770" && IsWindowVisible(w)) {
        *reinterpret_cast<HWND*>(found) = w;
        return FALSE;
    }
    return TRUE;
}

bool BoxAlive(HWND dialog) { return IsWindow(dialog) && IsWindowVisible(dialog); }

// A key as the keyboard sends it, to the control that has the focus.
void PressKey(HWND dialog, WPARAM key) {
    HWND target = GetFocus();
    if (target == nullptr) target = dialog;
    PostMessageA(target, WM_KEYDOWN, key, 1);
    PostMessageA(target, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

// WM_TIMER comes only when no posted or input message waits, so each step sees the effect of
// everything the step before it posted.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    Drive& d = *g_drive;
    ++d.ticks;
    switch (d.step) {
        case Step::kFind:
            EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&d.dialog));
            if (d.dialog == nullptr) break;
            // Give the display time to show the box before reading it: at least a few ticks,
            // and up to two seconds for the picture to reach the screen.
            if (d.ticks < 4 || (d.ticks < 40 && !LogoOnScreen(d.dialog, d.dll))) break;
            InspectBox(d);
            d.inspected = true;
            PressKey(d.dialog, VK_ESCAPE);
            d.step = Step::kAfterEscape;
            return;
        case Step::kAfterEscape:
            d.alive_after_escape = BoxAlive(d.dialog);
            // The close box: its click reaches the window as SC_CLOSE.
            PostMessageA(d.dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            d.step = Step::kAfterClose;
            return;
        case Step::kAfterClose:
            d.alive_after_close = BoxAlive(d.dialog);
            d.step = Step::kAfterOk;
            d.ok_pressed = true;
            SendMessageA(GetDlgItem(d.dialog, IDOK), BM_CLICK, 0, 0);
            return;
        case Step::kAfterOk: break;
    }
    // Still running long after it should have ended (no box, or OK did not end it): end the
    // loop from here so the test reports instead of hanging.
    if (d.ticks > 100 && !d.gave_up) {
        d.gave_up = true;
        if (d.dialog != nullptr && IsWindow(d.dialog)) DestroyWindow(d.dialog);
        PostQuitMessage(0);
    }
}

struct Case {
    const char* name;
    bool has_main_window;
    RECT main_window;         // where the host's main window stands; right/bottom may leave the screen
    bool pulled_into_corner;  // the rule must pull the box back flush with the screen's corner
    bool screenshot;
};

void RunCase(HMODULE dll, PF_EffectEntryFunc entry, const Case& c, const char* screenshot) {
    g_main_window = c.has_main_window ? CreateMainWindow(c.main_window) : nullptr;
    if (c.has_main_window) Check(g_main_window != nullptr, std::string(c.name) + ": main window created");
    g_main_window_queries = 0;
    g_sprintf_format.clear();
    g_sprintf_text.clear();

    PF_UtilCallbacks utils = {};
    utils.ansi.sprintf = HostSprintf;
    utils.get_platform_data = GetPlatformData;
    PF_InData in = {};
    in.utils = &utils;
    in.version = {13, 28};
    PF_OutData out = {};

    Drive d;
    d.dll = dll;
    d.name = c.name;
    d.pulled_into_corner = c.pulled_into_corner;
    d.with_screenshot = c.screenshot;
    d.screenshot = screenshot;
    g_drive = &d;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
    const PF_Err err = entry(PF_Cmd_ABOUT, &in, &out, nullptr, nullptr, nullptr);
    KillTimer(nullptr, timer);
    g_drive = nullptr;

    const std::string name = c.name;
    Check(g_main_window_queries == 1, name + ": asks the host for its main window once");
    Check(d.inspected, name + ": the box was shown while the command ran");
    Check(d.alive_after_escape, name + ": Escape does not end the box");
    Check(d.alive_after_close, name + ": the close box does not end the box");
    Check(d.ok_pressed && !d.gave_up, name + ": OK ends the box and the command returns");
    Check(err == PF_Err_NONE, name + ": the command returns 0");
    Check(d.dialog != nullptr && !IsWindow(d.dialog), name + ": the box is gone afterwards");
    // Anything the box left behind in this thread's queue (there should be nothing that ends a loop).
    MSG msg;
    bool stray_quit = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) stray_quit |= msg.message == WM_QUIT;
    Check(!stray_quit, name + ": no second WM_QUIT left in the queue");
    if (g_main_window != nullptr) DestroyWindow(g_main_window);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: about_box_test DLL SCREENSHOT.bmp\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    Check(dll != nullptr, std::string("loads ") + argv[1]);
    PF_EffectEntryFunc entry = nullptr;
    if (dll != nullptr) {
        entry = reinterpret_cast<PF_EffectEntryFunc>(reinterpret_cast<void*>(GetProcAddress(dll, "main")));
    }
    Check(entry != nullptr, "exports main");
    if (entry != nullptr) {
        const int sw = GetSystemMetrics(SM_CXSCREEN);
        const int sh = GetSystemMetrics(SM_CYSCREEN);
        const Case cases[] = {
            // A main window larger than the box: centred across, a third down, less the offset.
            {"over a large main window", true, {60, 40, 60 + 1100, 40 + 860}, false, true},
            // A client area smaller than the box near the screen's bottom-right corner: at its
            // top-left, then pulled back onto the screen both ways.
            {"over a small main window at the screen's corner",
             true,
             {sw - 420, sh - 300, sw + 80, sh + 100},
             true,
             false},
            // No main window from the host: an unowned box placed over the desktop.
            {"without a main window", false, {0, 0, 0, 0}, false, false},
        };
        for (const Case& c : cases) RunCase(dll, entry, c, argv[2]);
    }
    if (dll != nullptr) FreeLibrary(dll);
    char name[64];
    std::snprintf(name, sizeof(name), "about box %s", sizeof(void*) == 8 ? "x86-64" : "i686");
    return Check.Finish(name);
}
