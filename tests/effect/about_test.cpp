// The About text and the dialog placement rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "effect/about.h"
#include "tests/support/effect_fixture.h"

namespace {

// Checks the About text and the dialog position by calling their functions directly, with no
// dialog shown, and then sends the About command through the simulated host to see that it
// succeeds and leaves no resource held.
TEST(AboutText, IsNameVersionAndNoticeInAZeroFilledBuffer) {
    simhost::Host host;
    PF_InData in{};
    in.utils = host.util_callbacks();
    A_char text[ambrell::kAboutTextSize];
    // Filled with a non-zero byte so that the zeros checked below must have been written by the
    // call.
    std::memset(text, 'x', sizeof(text));
    ambrell::FormatAboutText(&in, text);
    EXPECT_EQ(std::string(text), std::string("Ambrell, v1.3.0 ") + ambrell::kRightsNotice);
    const std::size_t n = std::strlen(text);
    // Leaves room for the terminator within 256 bytes.
    EXPECT_LT(n, 256u);
    for (std::size_t i = n; i < sizeof(text); ++i) ASSERT_EQ(text[i], 0) << "byte " << i;
}

class AboutCommand : public ambrell_test::EffectFixture {};

TEST_F(AboutCommand, ReturnsZeroAndHoldsNothing) {
    EXPECT_EQ(Command(PF_Cmd_ABOUT, 0), PF_Err_NONE);
    EXPECT_TRUE(host().ledger().Empty());
}

TEST(DialogPlacement, FollowsTheCentringAndScreenRules) {
    using ambrell::PlacementInput;
    // Traced for the first case: (1000 - 400) / 2 = 300 across and (600 - 300) / 3 = 100 down,
    // less the button's 18. Without a system menu the shift is the offset less its whole third: 20
    // - 6 = 14. Pulling back gives 1920 - 400 = 1520 or 1080 - 300 = 780. A dialog that fits may
    // keep a negative x such as -18; one larger than the screen goes to 0.
    const struct {
        const char* what;
        PlacementInput in;
        int x, y;
    } cases[] = {
        // client 1000 x 600 at (100, 50), dialog 400 x 300, caption button 18
        {"centred horizontally, a third down",
         {100, 50, 1000, 600, 400, 300, 1920, 1080, 18, true},
         100 + 300 - 18,
         50 + 100},
        {"two thirds of the offset without a system menu",
         {100, 50, 1000, 600, 400, 300, 1920, 1080, 18, false},
         100 + 300 - 12,
         150},
        {"offset 20 without system menu is 14", {0, 0, 400, 300, 400, 300, 1920, 1080, 20, false}, -14, 0},
        {"client smaller than dialog: top-left, shifted left",
         {200, 100, 300, 200, 400, 300, 1920, 1080, 18, true},
         182,
         100},
        {"sticks out right: pulled back", {1700, 0, 300, 200, 400, 300, 1920, 1080, 18, true}, 1520, 0},
        {"sticks out bottom: pulled back", {0, 900, 300, 200, 400, 300, 1920, 1080, 18, true}, -18, 780},
        {"dialog wider than the screen goes to 0", {0, 0, 300, 200, 2000, 1200, 1920, 1080, 18, true}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = ambrell::PlaceDialog(c.in);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

}  // namespace
