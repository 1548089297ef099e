/*
 * Encodes and decodes fixed-order integers by shifting single bytes, so results never depend on
 * the host's byte order. Appenders grow a vector and write into its new tail. Reader is a cursor
 * with a sticky failure flag: every typed read goes through Take, which advances only when enough
 * bytes remain and otherwise marks the reader failed and returns 0.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Explicit little/big-endian access to wire fields. Every read and write of a wire
// field goes through these; callers check the length before reading.
namespace tolvane::wire {

// For example, bytes 0x34, 0x12 give 0x1234.
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before shifting, so a top byte of 0x80 or more cannot overflow a signed
// int.
inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The low word comes first: bytes 01 00 00 00 00 00 00 00 give 1.
inline uint64_t ReadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadLe32(p)) | static_cast<uint64_t>(ReadLe32(p + 4)) << 32;
}
// For example, bytes 0x12, 0x34 give 0x1234.
inline uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  // Byte i receives bits 8i to 8i+7.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
  // Byte 0 receives the top byte: 0x11223344 becomes 11 22 33 44.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Appending writers for building payloads.
inline void AppendLe16(std::vector<uint8_t>& b, uint16_t v) {
  // The pointer is taken after the resize because resizing may move the buffer.
  b.resize(b.size() + 2);
  WriteLe16(b.data() + b.size() - 2, v);
}
inline void AppendLe32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  WriteLe32(b.data() + b.size() - 4, v);
}
inline void AppendLe64(std::vector<uint8_t>& b, uint64_t v) {
  b.resize(b.size() + 8);
  WriteLe64(b.data() + b.size() - 8, v);
}
inline void AppendBe32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  WriteBe32(b.data() + b.size() - 4, v);
}

// A bounds-checked reader over a received buffer: every read fails (and stays failed)
// once it would run past the end, so a parser checks ok() once at the end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), size_(size) {}
  bool ok() const { return ok_; }
  // Returns 0 once the reader has failed, even when the position is short of the end.
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  size_t position() const { return pos_; }
  // Reads through this pointer are not checked by the reader; bound them with remaining().
  const uint8_t* current() const { return p_ + pos_; }

  // On failure each read returns 0, so a value means nothing until ok() has been checked.
  uint8_t U8() { return Take(1) ? p_[pos_ - 1] : 0; }
  uint16_t Le16() { return Take(2) ? ReadLe16(p_ + pos_ - 2) : 0; }
  uint32_t Le32() { return Take(4) ? ReadLe32(p_ + pos_ - 4) : 0; }
  uint64_t Le64() { return Take(8) ? ReadLe64(p_ + pos_ - 8) : 0; }
  uint16_t Be16() { return Take(2) ? ReadBe16(p_ + pos_ - 2) : 0; }
  uint32_t Be32() { return Take(4) ? ReadBe32(p_ + pos_ - 4) : 0; }
  int32_t Le32s() { return static_cast<int32_t>(Le32()); }
  bool Skip(size_t n) { return Take(n); }
  bool Bytes(uint8_t* out, size_t n) {
    if (!Take(n)) return false;
    // Copies the n bytes that were just consumed.
    for (size_t i = 0; i < n; ++i) out[i] = p_[pos_ - n + i];
    return true;
  }

 private:
  bool Take(size_t n) {
    // Comparing n with size_ − pos_ (never negative, since pos_ ≤ size_) keeps a huge n from
    // wrapping past the check. Example: with size 3 and pos 2, Le16 fails and pos stays 2.
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace tolvane::wire
