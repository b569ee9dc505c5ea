/*
 * Runs the stroke judgement over a table of keys, modifiers and press states, one test per row.
 * The rows pair each swallowed shortcut with near misses, such as the same key without its
 * modifier or on release, so that a rule grown too wide fails as well as one grown too narrow.
 */
#include "kiosk/keyboard_lockdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvia::kiosk {
namespace {

using Key = LockdownKey;

// One row of the table; `swallowed` is the expected answer.
struct StrokeCase {
  std::string name;
  KeyStroke stroke;
  bool swallowed;
};

class Strokes : public testing::TestWithParam<StrokeCase> {};

TEST_P(Strokes, AreJudged) { EXPECT_EQ(swallows(GetParam().stroke), GetParam().swallowed); }

// These name the second field in the rows below, which would otherwise be three bare booleans in a
// row.
constexpr bool kDown = true;
constexpr bool kUp = false;

// Each stroke is filled in field order: key, key down, Ctrl, Alt. So {Key::tab, kDown, true,
// false} is Ctrl+Tab, which passes because Tab needs Alt. The last argument turns `name` into the
// test's name, so names must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Strokes,
    testing::Values(
        // Ctrl+Shift+Esc is this stroke too: Shift plays no part.
        StrokeCase{"CtrlEsc", {Key::escape, kDown, true, false}, true},
        StrokeCase{"CtrlAltEsc", {Key::escape, kDown, true, true}, true},
        StrokeCase{"EscAlone", {Key::escape, kDown, false, false}, false},
        StrokeCase{"AltEsc", {Key::escape, kDown, false, true}, false},
        StrokeCase{"AltTab", {Key::tab, kDown, false, true}, true},
        StrokeCase{"CtrlAltTab", {Key::tab, kDown, true, true}, true},
        StrokeCase{"TabAlone", {Key::tab, kDown, false, false}, false},
        StrokeCase{"CtrlTab", {Key::tab, kDown, true, false}, false},
        StrokeCase{"LeftSuperAlone", {Key::left_super, kDown, false, false}, true},
        StrokeCase{"RightSuperAlone", {Key::right_super, kDown, false, false}, true},
        StrokeCase{"CtrlAltLeftSuper", {Key::left_super, kDown, true, true}, true},
        StrokeCase{"AltRightSuper", {Key::right_super, kDown, false, true}, true},
        StrokeCase{"ContextMenu", {Key::context_menu, kDown, false, false}, false},
        StrokeCase{"CtrlAltContextMenu", {Key::context_menu, kDown, true, true}, false},
        // Alt alone, Alt+F4 and plain letters are all "other" keys.
        StrokeCase{"AltWithOtherKey", {Key::other, kDown, false, true}, false},
        StrokeCase{"CtrlWithOtherKey", {Key::other, kDown, true, false}, false},
        StrokeCase{"PlainKey", {Key::other, kDown, false, false}, false},
        StrokeCase{"CtrlEscReleased", {Key::escape, kUp, true, false}, false},
        StrokeCase{"AltTabReleased", {Key::tab, kUp, false, true}, false},
        StrokeCase{"LeftSuperReleased", {Key::left_super, kUp, false, false}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvia::kiosk
