#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// A zip archive read straight from memory (the bytes are not copied and must outlive
// the package). Entry names match ignoring ASCII case, and '\' in a requested name
// matches '/'.
class KitSkinPackage {
 public:
  KitSkinPackage() = default;
  ~KitSkinPackage();
  KitSkinPackage(const KitSkinPackage&) = delete;
  KitSkinPackage& operator=(const KitSkinPackage&) = delete;

  // False (and closed) when the bytes are not a readable zip.
  bool Open(const uint8_t* data, size_t size);
  void Close();
  bool IsOpen() const { return zip_ != nullptr; }
  // Inflates the whole entry into `out`; false when it is missing or damaged.
  bool ReadEntry(const std::string& name, std::vector<uint8_t>* out);

  // '\' to '/', leading "./" and '/' removed.
  static std::string NormaliseName(const std::string& name);

 private:
  std::pair<const uint8_t*, size_t> memory_{nullptr, 0};
  void* zip_ = nullptr;  // unzFile
};

}  // namespace tolvane
