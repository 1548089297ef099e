#include "app/mode_choice.h"

#include <gtest/gtest.h>

#include "engine/base/engine_states.h"

namespace tolvane {
namespace {

TEST(ModeChoice, Table) {
  struct Case {
    const char* line; const char* exe; bool dongle; int expected; bool probed;
  };
  const Case cases[] = {
      {"--service --soft", "/usr/bin/tolvane", false, TRANSPORT_DONGLE, false},
      {"--soft --service", "/usr/bin/tolvane", false, TRANSPORT_DONGLE, false},
      {"--soft", "/usr/bin/tolvane", true, TRANSPORT_NETWORK, false},
      {"--software", "/usr/bin/tolvane", true, TRANSPORT_NETWORK, false},
      {"", "/opt/mysoftcast", true, TRANSPORT_NETWORK, false},
      {"", "/opt/TolvaneSoft", true, TRANSPORT_NETWORK, false},
      {"", "/opt/SOFT/tolvane", true, TRANSPORT_DONGLE, true},  // only the file name counts
      {"", "/opt/SOFT/tolvane", false, TRANSPORT_NETWORK, true},
      {"", "/usr/bin/tolvane", true, TRANSPORT_DONGLE, true},
      {"", "/usr/bin/tolvane", false, TRANSPORT_NETWORK, true},
      {"-service", "/usr/bin/tolvane", false, TRANSPORT_NETWORK, true},
  };
  for (const auto& c : cases) {
    bool probed = false;
    const int mode = ChooseTransportMode(c.line, c.exe, [&] {
      probed = true;
      return c.dongle;
    });
    EXPECT_EQ(mode, c.expected) << "'" << c.line << "' " << c.exe;
    EXPECT_EQ(probed, c.probed) << "'" << c.line << "' " << c.exe;
  }
}

TEST(ModeChoice, JoinCommandLine) {
  char a0[] = "tolvane", a1[] = "--soft", a2[] = "x";
  char* argv[] = {a0, a1, a2};
  EXPECT_EQ(JoinCommandLine(3, argv), "--soft x");
  EXPECT_EQ(JoinCommandLine(1, argv), "");
}

}  // namespace
}  // namespace tolvane
