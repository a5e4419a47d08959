// The About command: the one-line text and the box that shows it.
#ifndef AMBRELL_EFFECT_ABOUT_H
#define AMBRELL_EFFECT_ABOUT_H

#include "effect/command.h"

namespace ambrell {

inline constexpr int kAboutTextSize = 256;
inline constexpr char kRightsNotice[] = "Copyright 2026 Tarnwick. All rights reserved.";

// Formats "<name>, v1.3.0 <notice>" with the host's sprintf into a zero-filled buffer of
// kAboutTextSize bytes.
void FormatAboutText(const PF_InData* in_data, A_char (&text)[kAboutTextSize]);

PF_Err About(CommandContext& ctx);

// Dialog placement: where a dialog of the given size goes over its reference window.
struct PlacementInput {
    int client_left, client_top, client_width, client_height;  // reference client rect, screen
    int dialog_width, dialog_height;
    int screen_width, screen_height;
    int caption_button_width;  // SM_CXSIZE
    bool has_system_menu;
};
struct PlacementPoint {
    int x, y;
};
PlacementPoint PlaceDialog(const PlacementInput& in);

// The four texts the About box shows: the formatted line and three empty ones.
struct AboutTexts {
    A_char line[kAboutTextSize];
    A_char extra[3][1];
};
const AboutTexts& CurrentAboutTexts();

// Shows the box and returns when its OK button is pressed; a no-op where the platform has
// no dialog support or the library's instance handle is unknown.
void ShowAboutBox(const PF_InData* in_data);

}  // namespace ambrell

#endif
