#include "effect/about.h"

#include <algorithm>
#include <cstring>

#include "effect/effect_info.h"

namespace ambrell {
namespace {

AboutTexts g_about_texts = {};

// The line is made of fixed texts and one-digit version numbers, so its length is known at
// compile time; the host's sprintf can therefore never write past the buffer.
constexpr std::size_t kAboutLineLength =
    (sizeof(kEffectName) - 1) + (sizeof(", v1.3.0 ") - 1) + (sizeof(kRightsNotice) - 1);
static_assert(kAboutLineLength < kAboutTextSize);
static_assert(kVersionMajor < 10 && kVersionMinor < 10 && kVersionPatch < 10);

}  // namespace

void FormatAboutText(const PF_InData* in_data, A_char (&text)[kAboutTextSize]) {
    std::memset(text, 0, sizeof(text));
    in_data->utils->ansi.sprintf(text, "%s, v%d.%d.%d %s", kEffectName, kVersionMajor, kVersionMinor, kVersionPatch,
                                 kRightsNotice);
}

const AboutTexts& CurrentAboutTexts() { return g_about_texts; }

PF_Err About(CommandContext& ctx) {
    FormatAboutText(ctx.in_data, g_about_texts.line);
    for (auto& t : g_about_texts.extra) t[0] = '\0';
    ShowAboutBox(ctx.in_data);
    return PF_Err_NONE;
}

PlacementPoint PlaceDialog(const PlacementInput& in) {
    int offset = in.caption_button_width;
    if (!in.has_system_menu) offset = offset - offset / 3;
    int x = in.client_left + std::max(0, in.client_width - in.dialog_width) / 2 - offset;
    int y = in.client_top + std::max(0, in.client_height - in.dialog_height) / 3;
    if (x + in.dialog_width > in.screen_width) x = std::max(0, in.screen_width - in.dialog_width);
    if (y + in.dialog_height > in.screen_height) {
        y = std::max(0, in.screen_height - in.dialog_height);
    }
    return {x, y};
}

}  // namespace ambrell
