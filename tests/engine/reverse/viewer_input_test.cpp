#include "engine/reverse/viewer_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/base/uwm.h"
#include "link/msg_types.h"

namespace tolvane {
namespace {

struct Sent {
  uint16_t type;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

std::vector<uint8_t> Pointer(uint32_t x, uint32_t y) {
  return Bytes({int(x >> 24), int(x >> 16 & 255), int(x >> 8 & 255), int(x & 255),
                int(y >> 24), int(y >> 16 & 255), int(y >> 8 & 255), int(y & 255),
                0, 0, 0, 0, 0, 0, 0, 0});
}

SDL_Event Mouse(uint32_t type, int x, int y, Uint8 button = SDL_BUTTON_LEFT, Uint32 which = 0) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
    e.motion.which = which;
  } else {
    e.button.x = x;
    e.button.y = y;
    e.button.button = button;
    e.button.which = which;
  }
  return e;
}

SDL_Event Finger(uint32_t type, float x, float y, SDL_FingerID id = 1) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.fingerId = id;
  return e;
}

SDL_Event Key(uint32_t type, SDL_Scancode code) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  return e;
}

SDL_Event Wheel(int x, int y, Uint32 which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.x = x;
  e.wheel.y = y;
  e.wheel.which = which;
  return e;
}

// A panel of 1920 x 1080 shown at 1440 x 810, as on a 1920 x 1080 screen.
class ViewerInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
    ViewerLink link;
    link.send = [this](uint16_t type, const uint8_t* data, size_t len) {
      sent.push_back({type, std::vector<uint8_t>(data, data + len)});
      log.push_back("send " + std::to_string(type));
      return static_cast<int>(len);
    };
    link.post = [this](unsigned message) { log.push_back("post " + std::to_string(message)); };
    input = std::make_unique<ViewerInput>(link, 1920, 1080, 1440, 810);
    input->SetWindowSize(1440, 810, 1.0f);
  }
  void TearDown() override { Engine().reverseControlState = REVERSE_CONTROL_REVOKED; }

  void Feed(std::initializer_list<SDL_Event> events) {
    for (const auto& e : events) input->Handle(e);
  }
  std::vector<uint16_t> Types() const {
    std::vector<uint16_t> t;
    for (const auto& s : sent) t.push_back(s.type);
    return t;
  }

  std::vector<Sent> sent;
  std::vector<std::string> log;
  std::unique_ptr<ViewerInput> input;
};

TEST_F(ViewerInputTest, ClickAndDragBecomePanelTouches) {
  Feed({Mouse(SDL_MOUSEMOTION, 100, 100),  // no button held: nothing
        Mouse(SDL_MOUSEBUTTONDOWN, 720, 405), Mouse(SDL_MOUSEMOTION, 721, 405),
        Mouse(SDL_MOUSEBUTTONUP, 1440, 810)});
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_TOUCH_DOWN, MSG_TOUCH_MOVE, MSG_TOUCH_UP}));
  EXPECT_EQ(sent[0].payload, Pointer(960, 540));
  EXPECT_EQ(sent[1].payload, Pointer(961, 540));
  EXPECT_EQ(sent[2].payload, Pointer(1920, 1080));
  sent.clear();
  Feed({Mouse(SDL_MOUSEMOTION, 700, 400)});  // released: moves are not forwarded
  EXPECT_TRUE(sent.empty());
}

TEST_F(ViewerInputTest, OffThePictureOnlyTheReleaseIsSent) {
  input->SetWindowSize(1920, 1057, 1.0f);
  ASSERT_EQ(input->Rect(), (PictureRect{20, 0, 1879, 1057}));
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 10, 500), Mouse(SDL_MOUSEBUTTONUP, 10, 500)});
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_TOUCH_UP}));
  EXPECT_EQ(sent[0].payload, Pointer(0, 510));
  sent.clear();
  // A drag that leaves the picture: the move outside is dropped, the release lands on the edge.
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 100, 100), Mouse(SDL_MOUSEMOTION, 1910, 100),
        Mouse(SDL_MOUSEBUTTONUP, 1910, 100)});
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_TOUCH_DOWN, MSG_TOUCH_UP}));
  EXPECT_EQ(sent[1].payload, Pointer(1920, 101));
}

TEST_F(ViewerInputTest, KeysAndWheel) {
  Feed({Key(SDL_KEYDOWN, SDL_SCANCODE_A), Key(SDL_KEYUP, SDL_SCANCODE_PAGEDOWN), Wheel(0, -1),
        Wheel(2, 3)});
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_KEY_DOWN, MSG_KEY_UP, MSG_WHEEL, MSG_WHEEL}));
  EXPECT_EQ(sent[0].payload, Bytes({SDL_SCANCODE_A, 0, 0, 0}));
  EXPECT_EQ(sent[1].payload, Bytes({SDL_SCANCODE_PAGEDOWN, 0, 0, 0}));
  EXPECT_EQ(sent[2].payload, Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(sent[3].payload, Bytes({0, 0, 0, 2, 0, 0, 0, 3}));
}

// What the panel still holds goes up once, each key and the touch where it was last sent;
// what the user already let go, and anything after control was revoked, is not sent again.
TEST_F(ViewerInputTest, ReleasingAllEndsOnlyWhatThePanelStillHolds) {
  Feed({Key(SDL_KEYDOWN, SDL_SCANCODE_LALT), Key(SDL_KEYDOWN, SDL_SCANCODE_A),
        Key(SDL_KEYDOWN, SDL_SCANCODE_A),  // auto-repeat
        Key(SDL_KEYDOWN, SDL_SCANCODE_B), Key(SDL_KEYUP, SDL_SCANCODE_B),
        Mouse(SDL_MOUSEBUTTONDOWN, 720, 405), Mouse(SDL_MOUSEMOTION, 360, 405)});
  sent.clear();
  input->ReleaseAll();
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_KEY_UP, MSG_KEY_UP, MSG_TOUCH_UP}));
  EXPECT_EQ(sent[0].payload, Bytes({SDL_SCANCODE_A, 0, 0, 0}));
  EXPECT_EQ(sent[1].payload, Bytes({SDL_SCANCODE_LALT, 0, 0, 0}));
  EXPECT_EQ(sent[2].payload, Pointer(480, 540));
  sent.clear();
  input->ReleaseAll();
  EXPECT_TRUE(sent.empty());

  Feed({Key(SDL_KEYDOWN, SDL_SCANCODE_C), Finger(SDL_FINGERDOWN, 0.5f, 0.5f)});
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  sent.clear();
  input->ReleaseAll();
  EXPECT_TRUE(sent.empty());
  Engine().reverseControlState = REVERSE_CONTROL_ALLOWED;
  input->ReleaseAll();
  EXPECT_TRUE(sent.empty()) << "a press of the previous permission came up again";
}

TEST_F(ViewerInputTest, FingersMapFromNormalisedPositionsAndHoldOffTheMouse) {
  Feed({Finger(SDL_FINGERDOWN, 0.5f, 0.5f),
        // While the finger is down the mouse, real or derived from the touch, is ignored.
        Mouse(SDL_MOUSEBUTTONDOWN, 100, 100), Mouse(SDL_MOUSEBUTTONUP, 100, 100),
        Finger(SDL_FINGERMOTION, 0.25f, 0.5f), Finger(SDL_FINGERUP, 0.25f, 0.5f),
        // SDL's mouse copy of the touch arrives after the finger is up: still ignored.
        Mouse(SDL_MOUSEBUTTONUP, 360, 405, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID),
        Mouse(SDL_MOUSEMOTION, 360, 405, 0, SDL_TOUCH_MOUSEID)});
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_TOUCH_DOWN, MSG_TOUCH_MOVE, MSG_TOUCH_UP}));
  EXPECT_EQ(sent[0].payload, Pointer(960, 540));
  EXPECT_EQ(sent[1].payload, Pointer(480, 540));
  sent.clear();
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 720, 405)});  // the finger is up: the mouse works again
  EXPECT_EQ(Types(), (std::vector<uint16_t>{MSG_TOUCH_DOWN}));
}

TEST_F(ViewerInputTest, NothingIsSentWhileControlIsRevoked) {
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 720, 405), Mouse(SDL_MOUSEMOTION, 730, 405),
        Mouse(SDL_MOUSEBUTTONUP, 730, 405), Key(SDL_KEYDOWN, SDL_SCANCODE_A),
        Key(SDL_KEYUP, SDL_SCANCODE_A), Wheel(0, 1), Finger(SDL_FINGERDOWN, 0.5f, 0.5f),
        Finger(SDL_FINGERUP, 0.5f, 0.5f)});
  EXPECT_TRUE(sent.empty());
  // The sound button still works.
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 20, 780), Mouse(SDL_MOUSEBUTTONUP, 20, 780)});
  EXPECT_EQ(Types(), (std::vector<uint16_t>{MSG_VIEWER_SOUND_ON}));
}

TEST_F(ViewerInputTest, SoundButtonTogglesAndIsNeverATouch) {
  // Muted at start: the first press switches sound on (speaker first, then the panel).
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 20, 780), Mouse(SDL_MOUSEBUTTONUP, 20, 780)});
  EXPECT_TRUE(input->SoundOn());
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 50, 800), Mouse(SDL_MOUSEBUTTONUP, 50, 800)});
  EXPECT_FALSE(input->SoundOn());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "post " + std::to_string(UWM_VIEWER_SOUND_ON),
                     "send " + std::to_string(MSG_VIEWER_SOUND_ON),
                     "send " + std::to_string(MSG_VIEWER_SOUND_OFF),
                     "post " + std::to_string(UWM_VIEWER_SOUND_OFF)}));
  EXPECT_TRUE(sent[0].payload.empty());
  log.clear();
  // A press on the button dragged onto the picture and released there: neither a click
  // nor a touch. A right click on the button: swallowed too.
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 20, 780), Mouse(SDL_MOUSEMOTION, 700, 400),
        Mouse(SDL_MOUSEBUTTONUP, 700, 400), Mouse(SDL_MOUSEBUTTONDOWN, 20, 780, SDL_BUTTON_RIGHT),
        Mouse(SDL_MOUSEBUTTONUP, 20, 780, SDL_BUTTON_RIGHT)});
  EXPECT_TRUE(log.empty());
  // A finger tap on the button.
  Feed({Finger(SDL_FINGERDOWN, 20.0f / 1440, 780.0f / 810),
        Finger(SDL_FINGERUP, 20.0f / 1440, 780.0f / 810)});
  EXPECT_EQ(Types().back(), MSG_VIEWER_SOUND_ON);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(ViewerInputTest, OverlayFollowsTheWindowAndTheDpi) {
  input->SetWindowSize(1000, 600, 2.0f);
  EXPECT_EQ(input->Overlay(), (PictureRect{10, 490, 100, 100}));
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 105, 585), Mouse(SDL_MOUSEBUTTONUP, 105, 585)});
  EXPECT_EQ(Types(), (std::vector<uint16_t>{MSG_VIEWER_SOUND_ON}));
}

// Minimised, the window has no picture to press on; but a touch held when it went must
// still end on the panel, where the panel last saw it.
TEST_F(ViewerInputTest, MinimisedWindowTakesNoPressButEndsTheHeldTouch) {
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 720, 405), Mouse(SDL_MOUSEMOTION, 721, 405)});
  input->SetWindowSize(0, 0, 1.0f);
  Feed({Mouse(SDL_MOUSEMOTION, 1, 1), Mouse(SDL_MOUSEBUTTONUP, 0, 0)});
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_TOUCH_DOWN, MSG_TOUCH_MOVE, MSG_TOUCH_UP}));
  EXPECT_EQ(sent[2].payload, Pointer(961, 540));
  sent.clear();
  Feed({Mouse(SDL_MOUSEBUTTONDOWN, 0, 0), Finger(SDL_FINGERDOWN, 0.5f, 0.5f)});
  EXPECT_TRUE(sent.empty()) << "no press without a picture";

  input->SetWindowSize(1440, 810, 1.0f);
  Feed({Mouse(SDL_MOUSEBUTTONUP, 0, 0), Finger(SDL_FINGERDOWN, 0.25f, 0.5f)});
  sent.clear();
  input->SetWindowSize(0, 0, 1.0f);
  Feed({Finger(SDL_FINGERUP, 0.9f, 0.9f)});
  ASSERT_EQ(Types(), (std::vector<uint16_t>{MSG_TOUCH_UP}));
  EXPECT_EQ(sent[0].payload, Pointer(480, 540));
}

}  // namespace
}  // namespace tolvane
