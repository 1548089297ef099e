#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tolvane {

// The language table: text ids to UTF-8 texts, read from "id=text" lines.
//   - lines end in LF; a CR before it, and spaces and codes 0-29, are trimmed at both
//     ends of the line and of each part; empty lines are dropped;
//   - a line counts only when it splits at '=' into exactly two parts;
//   - an id containing ';' is dropped (comments start with ';');
//   - a later line with the same id wins;
//   - a leading UTF-8 byte-order mark is skipped (it would otherwise stick to the first id);
//   - in a text that is not UTF-8 every invalid sequence becomes U+FFFD.
// Lookups turn the two-character sequences "\r" and "\n" into CR and LF.
class KitLanguageTable {
 public:
  // Adds the lines of `bytes` to the table. False for null input.
  bool LoadFromMemory(const uint8_t* bytes, size_t size);
  bool LoadFile(const std::string& path);
  // The text for `id`, "" when the table lacks it.
  std::string Get(const std::string& id) const;
  size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> texts_;
};

// Skin and language texts are outside input, and GTK refuses text that is not UTF-8:
// every invalid sequence becomes U+FFFD.
std::string KitValidUtf8(const std::string& text);

// The process-wide table the UI reads; created empty.
KitLanguageTable& KitGetLanguageTable();
bool KitLoadLanguageFromMemory(const uint8_t* bytes, size_t size);
bool KitLoadLanguageFile(const std::string& path);
std::string KitGetLanguageString(const std::string& id);

}  // namespace tolvane
