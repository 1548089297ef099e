/*
 * Parses "id=text" lines into a mutex-guarded map and answers lookups from it, with one
 * process-wide table behind the free functions at the end. LoadFromMemory splits the bytes at LF,
 * trims and filters each line and stores the text made valid UTF-8, while LoadFile only reads a
 * whole file and hands its bytes on. The stored text keeps the two-character sequences; Get turns
 * them into CR and LF on each lookup.
 */
#include "kit/language_table.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace tolvane {
namespace {

bool IsTrimmed(char c) {
  // The cast keeps bytes of 0x80 and above, which are negative as plain char, from counting as
  // control codes.
  const auto u = static_cast<unsigned char>(c);
  return c == ' ' || u <= 29;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Only a backslash followed by r or n is replaced; "\t" and a trailing backslash stay as they are.
std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'r' || s[i + 1] == 'n')) {
      out += s[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool KitLanguageTable::LoadFromMemory(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr) return false;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  // compare clips its length to the text, so input shorter than three bytes simply fails the
  // match.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::lock_guard<std::mutex> lock(mutex_);
  size_t start = 0;
  // Trace for "a=b\n": the first pass reads "a=b" and sets start to 4, a second pass reads the
  // empty tail and sets start to 5, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    // Exactly one '=' is required: "a=b=c" and "abc" are both skipped.
    if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) continue;
    const std::string id = Trim(line.substr(0, eq));
    if (id.find(';') != std::string::npos) continue;
    texts_[id] = KitValidUtf8(Trim(line.substr(eq + 1)));
  }
  return true;
}

bool KitLanguageTable::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadFromMemory(bytes.data(), bytes.size());
}

std::string KitLanguageTable::Get(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : Unescape(it->second);
}

size_t KitLanguageTable::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_.size();
}

void KitLanguageTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.clear();
}

KitLanguageTable& KitGetLanguageTable() {
  // A function-local static is initialised once, even when first reached from several threads.
  static KitLanguageTable table;
  return table;
}

bool KitLoadLanguageFromMemory(const uint8_t* bytes, size_t size) {
  return KitGetLanguageTable().LoadFromMemory(bytes, size);
}

bool KitLoadLanguageFile(const std::string& path) { return KitGetLanguageTable().LoadFile(path); }

std::string KitGetLanguageString(const std::string& id) { return KitGetLanguageTable().Get(id); }

std::string KitValidUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace tolvane
