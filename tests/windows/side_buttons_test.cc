/*
 * Tests SideButtonMonitor, which turns certain keys, extra mouse buttons and horizontal swipes
 * into events with a phase, a button number, a position and whether a key caused them. One monitor
 * is fed hand-built InputEvents in order within each test, because it keeps state between calls:
 * which key or mouse button is held. The helper run reduces each output to text so that a whole
 * step, including several events and whether the input still passes on, is checked with one
 * comparison.
 */
#include "windows/side_buttons.h"

#include <gtest/gtest.h>

namespace clv::windows {
namespace {

using In = shell::InputEvent;

// Ctrl defaults to held, so most key steps are the Ctrl form; the position is fixed, and key
// events carry it as mouse events do.
In key(In::Kind kind, unsigned code, bool ctrl = true, bool alt = false) {
  In in;
  in.kind = kind;
  in.keycode = code;
  in.ctrl = ctrl;
  in.alt = alt;
  in.x = 5;
  in.y = 10;
  return in;
}

// Button 0 is the default for kinds without a button, such as Motion and FocusOut; x of 12.5 is
// checked as passed through unchanged in the mouse test.
In mouse(In::Kind kind, unsigned button = 0) {
  In in;
  in.kind = kind;
  in.button = button;
  in.x = 12.5;
  in.y = 10;
  return in;
}

// Only the kind and the horizontal distance are set; the monitor decides from swipe_dx alone.
In swipe(double dx) {
  In in;
  in.kind = In::Swipe;
  in.swipe_dx = dx;
  return in;
}

// "phase:button:key" for each event, or "pass" when the input goes on.
std::string run(SideButtonMonitor& m, const In& in) {
  auto out = m.on_input(in);
  // An output that neither swallows the input nor carries events leaves the input untouched.
  if (!out.swallow && out.events.empty()) return "pass";
  // Events that come with an input which still goes on get the "(passed) " prefix, as a FocusOut
  // does.
  std::string s = out.swallow ? "" : "(passed) ";
  for (const auto& e : out.events) s += e.phase + ":" + std::to_string(e.button) + (e.key ? ":key " : ":mouse ");
  // The trailing space is cut; a swallowed input with no events, such as a key repeat, leaves the
  // string empty and reads "swallowed".
  return s.empty() ? "swallowed" : s.substr(0, s.size() - 1);
}

constexpr unsigned kBracketLeft = 34, kBracketRight = 35, kLeft = 113, kRight = 114;

TEST(SideButtons, BackAndForwardKeys) {
  SideButtonMonitor m;
  EXPECT_EQ(run(m, key(In::KeyDown, kBracketLeft)), "down:3:key");
  EXPECT_EQ(run(m, key(In::KeyUp, kBracketLeft, false)), "up:3:key");  // Ctrl let go first
  EXPECT_EQ(run(m, key(In::KeyDown, kBracketLeft, false)), "pass");     // no Ctrl
  EXPECT_EQ(run(m, key(In::KeyDown, kRight)), "down:4:key");
  EXPECT_EQ(run(m, key(In::KeyDown, kRight)), "swallowed");  // the automatic repeat
  EXPECT_EQ(run(m, key(In::KeyUp, kRight)), "up:4:key");
  EXPECT_EQ(run(m, key(In::KeyUp, kBracketRight)), "pass");  // nothing held
  EXPECT_EQ(run(m, key(In::KeyDown, kLeft, false, true)), "down:3:key");  // Alt+Left
  EXPECT_EQ(run(m, key(In::KeyUp, kLeft, false, false)), "up:3:key");
  EXPECT_EQ(run(m, key(In::KeyDown, 166, false)), "down:3:key");  // the keyboard's back key
  EXPECT_EQ(run(m, key(In::KeyUp, 166, false)), "up:3:key");
}

// Pressing a key of the other button while one is held ends the first button and starts the second
// in one output; the first key's own release then passes, since its button is no longer held.
TEST(SideButtons, ASecondKeyReleasesTheFirst) {
  SideButtonMonitor m;
  EXPECT_EQ(run(m, key(In::KeyDown, kBracketLeft)), "down:3:key");
  EXPECT_EQ(run(m, key(In::KeyDown, kBracketRight)), "up:3:key down:4:key");
  EXPECT_EQ(run(m, key(In::KeyUp, kBracketLeft)), "pass");
  EXPECT_EQ(run(m, key(In::KeyUp, kBracketRight)), "up:4:key");
}

TEST(SideButtons, RepeatsAreToldFromRealPresses) {
  // A repeat is a press of a key that is down already, whichever key-button
  // is held meanwhile; a press of another key of the same button is real.
  SideButtonMonitor m;
  struct Step {
    In in;
    const char* expected;
  } steps[] = {
      {key(In::KeyDown, kBracketLeft), "down:3:key"},
      {key(In::KeyDown, kBracketLeft), "swallowed"},
      {key(In::KeyDown, kBracketRight), "up:3:key down:4:key"},
      {key(In::KeyDown, kBracketLeft), "swallowed"},  // "[" still held, repeating
      {key(In::KeyUp, kBracketRight), "up:4:key"},
      {key(In::KeyUp, kBracketLeft), "pass"},
      {key(In::KeyDown, kLeft), "down:3:key"},
      {key(In::KeyDown, kBracketLeft), "up:3:key down:3:key"},
      {key(In::KeyUp, kBracketLeft), "up:3:key"},
      {key(In::KeyDown, kLeft), "swallowed"},  // Left still held, repeating
      {key(In::KeyUp, kLeft), "pass"},
      {key(In::KeyDown, kLeft), "down:3:key"},  // pressed again after its release
      {mouse(In::FocusOut), "(passed) up:3:key"},
      {key(In::KeyDown, kLeft), "down:3:key"},  // its release went to another window
  };
  // i numbers the steps so a failing comparison names which one.
  int i = 0;
  for (const auto& s : steps) EXPECT_EQ(run(m, s.in), s.expected) << "step " << i++;
}

// Losing focus ends the held button but still lets the focus event through; the key's release that
// follows is no longer tracked, so it passes.
TEST(SideButtons, LeavingTheWindowReleasesAHeldKey) {
  SideButtonMonitor m;
  EXPECT_EQ(run(m, key(In::KeyDown, kBracketLeft)), "down:3:key");
  EXPECT_EQ(run(m, mouse(In::FocusOut)), "(passed) up:3:key");
  EXPECT_EQ(run(m, key(In::KeyUp, kBracketLeft)), "pass");
}

// Buttons 1 to 3 always pass; 8, 9 and 10 become buttons 3, 4 and 5, and motion is reported as
// "move" only while one of them is down.
TEST(SideButtons, MouseSideButtonsButNeverLeftMiddleOrRight) {
  SideButtonMonitor m;
  for (unsigned b : {1u, 2u, 3u}) {
    EXPECT_EQ(run(m, mouse(In::ButtonDown, b)), "pass") << b;
    EXPECT_EQ(run(m, mouse(In::ButtonUp, b)), "pass") << b;
  }
  EXPECT_EQ(run(m, mouse(In::Motion)), "pass");
  EXPECT_EQ(run(m, mouse(In::ButtonDown, 8)), "down:3:mouse");
  EXPECT_EQ(run(m, mouse(In::Motion)), "move:3:mouse");
  EXPECT_EQ(run(m, mouse(In::ButtonUp, 8)), "up:3:mouse");
  EXPECT_EQ(run(m, mouse(In::Motion)), "pass");
  EXPECT_EQ(run(m, mouse(In::ButtonDown, 9)), "down:4:mouse");
  EXPECT_EQ(run(m, mouse(In::ButtonUp, 9)), "up:4:mouse");
  EXPECT_EQ(run(m, mouse(In::ButtonDown, 10)), "down:5:mouse");
  // The event takes its position from the input, here 12.5 and 10 from mouse().
  auto out = m.on_input(mouse(In::ButtonUp, 10));
  EXPECT_EQ(out.events.at(0).x, 12.5);
  EXPECT_EQ(out.events.at(0).y, 10);
}

// A distance of exactly 0.5 either way passes; 1.0 gives button 3 and -1.0 gives button 4, each as
// one "swipe" event with no down or up.
TEST(SideButtons, SwipesPastHalfAWay) {
  SideButtonMonitor m;
  EXPECT_EQ(run(m, swipe(0.5)), "pass");
  EXPECT_EQ(run(m, swipe(-0.5)), "pass");
  EXPECT_EQ(run(m, swipe(1.0)), "swipe:3:mouse");
  EXPECT_EQ(run(m, swipe(-1.0)), "swipe:4:mouse");
}

// The initialiser order is phase, button, x, y, key; y given as 10 must come out as the same
// number as 10.0 in the JSON.
TEST(SideButtons, PayloadMembers) {
  SideButtonEvent e{"down", 3, 1.5, 10, true};
  EXPECT_EQ(e.to_json(), ipc::Json::parse(R"({"phase":"down","button":3,"x":1.5,"y":10.0,"key":true})"));
}

}  // namespace
}  // namespace clv::windows
