/*
 * Keeps one process-wide skin package and resource root behind a single mutex and sends every
 * resource read through them. A read goes to the open package when there is one, else to the disk
 * file at the same path with backslashes turned into slashes. The embedded package's bounds come
 * from two symbols linked into the program.
 */
#include "kit/resources.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "kit/skin_package.h"

// First byte and one past the last byte of the linked-in package; their difference is its size.
extern "C" const uint8_t tolvane_skin_package_start[];
extern "C" const uint8_t tolvane_skin_package_end[];

namespace tolvane {
namespace {

std::mutex g_mutex;
KitSkinPackage g_package;
std::string g_root;

bool ReadDiskFile(const std::string& path, std::vector<uint8_t>* out) {
  std::string disk = path;
  std::replace(disk.begin(), disk.end(), '\\', '/');
  std::ifstream in(disk, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching end of file sets eofbit and failbit but not badbit, so only a real read error makes
  // this false.
  return !in.bad();
}

}  // namespace

const uint8_t* KitEmbeddedSkinPackageData() { return tolvane_skin_package_start; }

size_t KitEmbeddedSkinPackageSize() {
  return static_cast<size_t>(tolvane_skin_package_end - tolvane_skin_package_start);
}

bool KitOpenSkinPackage(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_package.Open(data, size);
}

void KitCloseSkinPackage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_package.Close();
}

bool KitSkinPackageOpen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_package.IsOpen();
}

bool KitReadSkinPackageEntry(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The package is read under the lock because minizip keeps a current-entry position per
    // archive; the lock is released before the disk fallback.
    if (g_package.IsOpen()) return g_package.ReadEntry(path, out);
  }
  return ReadDiskFile(path, out);
}

void KitSetResourceRoot(const std::string& path) {
  std::string root = path;
  std::replace(root.begin(), root.end(), '\\', '/');
  // An empty root stays empty, so paths resolve against the working directory; "skin" becomes
  // "skin/", and KitReadResource("basic/basic.xml") then reads "skin/basic/basic.xml".
  if (!root.empty() && root.back() != '/') root += '/';
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root = root;
}

std::string KitResourceRoot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_root;
}

bool KitReadResource(const std::string& relative, std::vector<uint8_t>* out) {
  return KitReadSkinPackageEntry(KitResourceRoot() + relative, out);
}

}  // namespace tolvane
