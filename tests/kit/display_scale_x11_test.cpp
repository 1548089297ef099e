// The display scale: the same window at 100 % and 200 % (GDK_SCALE 1 and 2, each in a
// process of its own since the scale is read once when GTK opens) has every size, its
// text and its images twice as large, and the scale reads the same on any thread.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>

#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

extern char** environ;

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::ScreenRect;

constexpr const char* kOutVar = "TOLVANE_TEST_SCALE_OUT";

using Measures = std::map<std::string, double>;

class DisplayScale : public KitX11Test {
 protected:
  // Runs this program's window half with GDK_SCALE=`factor` and the X resource
  // Xft.dpi: `xft_dpi` (each 0: not set); its measures.
  Measures MeasureAt(int factor, int xft_dpi = 0) {
    const std::string tag = std::to_string(factor) + "_" + std::to_string(xft_dpi);
    const std::string out = "kit_scale_" + tag + ".txt";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("GDK_SCALE=", 0) != 0 && entry.rfind(kOutVar, 0) != 0 &&
          entry.rfind("XENVIRONMENT=", 0) != 0) {
        env.push_back(entry);
      }
    }
    if (factor != 0) env.push_back("GDK_SCALE=" + std::to_string(factor));
    // Xlib merges this file into the display's resources, as xrdb would for the desktop.
    const std::string resources = "kit_scale_" + tag + ".Xresources";
    {
      std::ofstream file(resources);
      if (xft_dpi != 0) file << "Xft.dpi: " << xft_dpi << "\n";
    }
    env.push_back("XENVIRONMENT=" + resources);
    env.push_back(std::string(kOutVar) + "=" + out);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=DisplayScale.WindowHalf";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    Measures m;
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window half failed";
    std::ifstream in(out);
    std::string key;
    double value = 0;
    while (in >> key >> value) m[key] = value;
    return m;
  }
};

// The window half: shows demo/scale.xml at this process's scale, writes its measures and
// a screenshot. Only runs when the test above starts it.
TEST_F(DisplayScale, WindowHalf) {
  const char* out = std::getenv(kOutVar);
  if (out == nullptr) GTEST_SKIP() << "started by TextImagesAndSizesGrowTogether";
  DemoLog log;
  KitWindowId id = 0;
  auto find = [&](const char* name) { return KitFindControlByName(KitFindForm(id), name); };
  Measures m;
  Run([&] {
        id = (new DemoForm(&log, "scale.xml"))->Create(0, "Vantor");
        ASSERT_NE(id, 0u);
        KitCenterWindow(id);
        KitShowWindow(id, true, true);
      },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return find("button"); }));
        m["scale_worker"] = KitDisplayScale();
        OnUi([&] {
          m["scale"] = KitDisplayScale();
          m["gdk_factor"] = gtk_widget_get_scale_factor(find("root"));
          int w = 0, h = 0;
          gtk_window_get_size(KitFindForm(id)->gtk_window(), &w, &h);
          m["window_w"] = w;
          m["window_h"] = h;
          for (const char* name : {"text", "picture", "button"}) {
            KitRect r;
            ASSERT_TRUE(KitGetControlRect(find(name), &r));
            m[std::string(name) + "_x"] = r.left;
            m[std::string(name) + "_y"] = r.top;
            m[std::string(name) + "_w"] = r.right - r.left;
            m[std::string(name) + "_h"] = r.bottom - r.top;
          }
          PangoRectangle ink{}, logical{};
          pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(KitControlOf(find("text"))->text)),
                                         &ink, &logical);
          m["text_logical_w"] = logical.width;
          m["text_ink_h"] = ink.height;
        });
        const ScreenRect window = RectOf([&] { return find("root"); });
        // The image's dest is 8..56 of the 64-unit picture: 30 % in lies in its top-left
        // quarter at any scale, 3 % in on the control's own background.
        const ScreenRect picture = RectOf([&] { return find("picture"); });
        m["picture_inner"] = Pixel(picture.x + picture.width * 3 / 10, picture.y + picture.height * 3 / 10) & 0xFFFFFF;
        m["picture_corner"] = Pixel(picture.x + picture.width * 3 / 100, picture.y + picture.height * 3 / 100) & 0xFFFFFF;
        std::cout << "screenshot: "
                  << Screenshot(window, "kit_scale_" + std::to_string(static_cast<int>(m["scale"])) + ".png")
                  << std::endl;
      });
  std::ofstream file(out);
  for (const auto& [key, value] : m) file << key << " " << value << "\n";
}

TEST_F(DisplayScale, TextImagesAndSizesGrowTogether) {
  if (std::getenv(kOutVar) != nullptr) GTEST_SKIP();
  const Measures at100 = MeasureAt(1);
  const Measures at200 = MeasureAt(2);
  ASSERT_FALSE(at100.empty());
  ASSERT_FALSE(at200.empty());
  EXPECT_EQ(at100.at("scale"), 100);
  EXPECT_EQ(at200.at("scale"), 200);
  EXPECT_EQ(at200.at("scale_worker"), 200) << "read on another thread";
  EXPECT_EQ(at200.at("gdk_factor"), 1) << "GDK does not scale on top of the kit";
  for (const char* key : {"window_w", "window_h", "text_x", "text_y", "text_h", "picture_x",
                          "picture_y", "picture_w", "picture_h", "button_w", "button_h"}) {
    EXPECT_EQ(at200.at(key), 2 * at100.at(key)) << key;
  }
  for (const char* key : {"text_logical_w", "text_ink_h"}) {
    const double ratio = at200.at(key) / at100.at(key);
    EXPECT_NEAR(ratio, 2.0, 0.15) << key << " " << at100.at(key) << " -> " << at200.at(key);
  }
  EXPECT_EQ(at100.at("picture_inner"), at200.at("picture_inner")) << "the image fills its place";
  EXPECT_EQ(at100.at("picture_corner"), at200.at("picture_corner"));
}

// A desktop scaled on X11 may set GDK's window factor, Xft.dpi or both; they describe the
// one scale, so setting both never doubles it.
TEST_F(DisplayScale, WindowFactorAndXftDpiCountOnce) {
  if (std::getenv(kOutVar) != nullptr) GTEST_SKIP();
  struct Case {
    int factor, xft_dpi, scale;
  };
  const Case cases[] = {
      {0, 0, 100},   {1, 0, 100},   {0, 96, 100},  {1, 96, 100},   // 100 %
      {2, 0, 200},   {0, 192, 200}, {2, 192, 200},                  // 200 %
      {0, 144, 150}, {2, 96, 200},                                  // fonts alone, factor alone
  };
  double width_at_100 = 0;
  for (const Case& c : cases) {
    const Measures m = MeasureAt(c.factor, c.xft_dpi);
    ASSERT_FALSE(m.empty()) << "GDK_SCALE " << c.factor << " Xft.dpi " << c.xft_dpi;
    EXPECT_EQ(m.at("scale"), c.scale) << "GDK_SCALE " << c.factor << " Xft.dpi " << c.xft_dpi;
    if (c.scale == 100 && width_at_100 == 0) width_at_100 = m.at("window_w");
    EXPECT_NEAR(m.at("window_w"), width_at_100 * c.scale / 100, 1)
        << "GDK_SCALE " << c.factor << " Xft.dpi " << c.xft_dpi;
  }
}

}  // namespace
}  // namespace tolvane
