// The About box on Windows: dialog template 102 of the library's resources as a modeless
// dialog owned by the host's main window, placed over it, with a message loop that runs
// until the OK button is pressed.
#include <windows.h>

#include "effect/about.h"
#include "effect/module.h"

namespace ambrell {
namespace {

constexpr int kAboutDialog = 102;
constexpr int kOkButton = 1;
constexpr int kTextControls[] = {3, 4, 5, 6};

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
    switch (message) {
        case WM_INITDIALOG: {
            const AboutTexts& texts = CurrentAboutTexts();
            SetDlgItemTextA(dialog, kTextControls[0], texts.line);
            for (int i = 0; i < 3; ++i) SetDlgItemTextA(dialog, kTextControls[i + 1], texts.extra[i]);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == kOkButton) {
                // WM_QUIT to this thread ends the loop of ShowAboutBox; only OK ends the box.
                PostMessageA(nullptr, WM_QUIT, 1, 0);
                return TRUE;
            }
            break;
        default: break;
    }
    return FALSE;
}

void PlaceAboutBox(HWND dialog) {
    HWND reference = GetParent(dialog);
    if (reference == nullptr) reference = GetDesktopWindow();
    RECT client = {};
    GetClientRect(reference, &client);
    POINT top_left = {client.left, client.top};
    ClientToScreen(reference, &top_left);
    RECT box = {};
    GetWindowRect(dialog, &box);
    PlacementInput in;
    in.client_left = top_left.x;
    in.client_top = top_left.y;
    in.client_width = client.right - client.left;
    in.client_height = client.bottom - client.top;
    in.dialog_width = box.right - box.left;
    in.dialog_height = box.bottom - box.top;
    in.screen_width = GetSystemMetrics(SM_CXSCREEN);
    in.screen_height = GetSystemMetrics(SM_CYSCREEN);
    in.caption_button_width = GetSystemMetrics(SM_CXSIZE);
    in.has_system_menu = (GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU) != 0;
    const PlacementPoint at = PlaceDialog(in);
    SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void ShowAboutBox(const PF_InData* in_data) {
    if (module_instance == nullptr) return;
    HWND owner = nullptr;  // without a main window the dialog has no owner
    in_data->utils->get_platform_data(in_data->effect_ref, PF_PlatData_MAIN_WND, &owner);
    HWND dialog = CreateDialogParamA(static_cast<HINSTANCE>(module_instance), MAKEINTRESOURCEA(kAboutDialog), owner,
                                     AboutDialogProc, 0);
    if (dialog == nullptr) return;
    PlaceAboutBox(dialog);
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
    MSG msg;
    // GetMessageA gives 0 at WM_QUIT and -1 on an error; either ends the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    DestroyWindow(dialog);
}

}  // namespace ambrell
