// The skin's texts on their own (the zip around them costs the fuzzer most of its
// mutations): the first byte picks global.xml, the language file, or the attribute
// values every layout carries (colours and number lists).
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/global_resources.h"
#include "kit/language_table.h"
#include "kit/layout_builder.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (pick) {
    case 0: {
      KitGlobalResources resources;
      if (resources.Parse(text)) (void)resources.ToCss();
      break;
    }
    case 1: {
      KitLanguageTable table;
      table.LoadFromMemory(data + 1, size - 1);
      (void)table.Get("STRID_ONLY_SPEAKER");
      (void)table.Get(text.substr(0, text.find('=')));
      break;
    }
    default: {
      uint32_t argb = 0;
      (void)KitParseColour(text, &argb);
      int values[4] = {};
      const int n = KitParseIntList(text, values, 4);
      if (n < 0 || n > 4) __builtin_trap();
      break;
    }
  }
  return 0;
}
