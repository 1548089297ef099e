/*
 * Reads a zip archive straight from a caller's memory block through minizip's 64-bit I/O
 * callbacks. Open stores the block's pointer and size in the package and hands minizip their
 * address as the opaque value. The open callback turns that into a stream with its own position,
 * which the read, seek and tell callbacks use and the close callback frees. ReadEntry finds an
 * entry by its normalised name, ignoring case, inflates it whole and checks its length.
 */
#include "kit/skin_package.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvane {
namespace {

// minizip's I/O callbacks over a read-only block. Each open stream keeps its own
// position; minizip opens one stream per archive.
struct MemoryStream {
  const uint8_t* data;
  size_t size;
  // Stays within [0, size]: seeks past the end are refused, and a read adds at most the bytes
  // left.
  ZPOS64_T pos;
};

voidpf OpenStream(voidpf opaque, const void*, int mode) {
  // Write modes are refused, so the block can only ever be opened for reading.
  if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  auto* block = static_cast<const std::pair<const uint8_t*, size_t>*>(opaque);
  return new MemoryStream{block->first, block->second, 0};
}

uLong ReadStream(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<MemoryStream*>(stream);
  // The bytes left after pos. With size 10 and pos 7, a request for 8 copies 3, and the next read
  // returns 0.
  const ZPOS64_T left = m->pos < m->size ? m->size - m->pos : 0;
  const uLong n = static_cast<uLong>(std::min<ZPOS64_T>(left, size));
  if (n > 0) std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return n;
}

uLong WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellStream(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->pos; }

long SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryStream*>(stream);
  ZPOS64_T base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = m->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = m->size; break;
    default: return -1;
  }
  // Refuses any target past the end without overflowing. With size 100 and pos 40, SEEK_CUR by 70
  // fails because 40 > 100 - 70, while SEEK_END by 0 lands at 100. The offset is unsigned, so it
  // always adds to the base.
  if (offset > m->size || base > m->size - offset) return -1;
  m->pos = base + offset;
  return 0;
}

int CloseStream(voidpf, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}

int ErrorStream(voidpf, voidpf) { return 0; }

}  // namespace

KitSkinPackage::~KitSkinPackage() { Close(); }

std::string KitSkinPackage::NormaliseName(const std::string& name) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '\\', '/');
  while (n.compare(0, 2, "./") == 0) n.erase(0, 2);
  while (!n.empty() && n[0] == '/') n.erase(0, 1);
  return n;
}

bool KitSkinPackage::Open(const uint8_t* data, size_t size) {
  Close();
  if (data == nullptr || size == 0) return false;
  memory_ = {data, size};  // minizip keeps `opaque`, so it lives in the package
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = ErrorStream;
  functions.opaque = &memory_;
  // The name only reaches OpenStream, which ignores it; the bytes come from the opaque block.
  zip_ = unzOpen2_64("skin-package", &functions);
  return zip_ != nullptr;
}

void KitSkinPackage::Close() {
  // Closing the archive calls CloseStream, which frees its MemoryStream; only then is the block
  // forgotten.
  if (zip_ != nullptr) unzClose(static_cast<unzFile>(zip_));
  zip_ = nullptr;
  memory_ = {nullptr, 0};
}

bool KitSkinPackage::ReadEntry(const std::string& name, std::vector<uint8_t>* out) {
  out->clear();
  if (zip_ == nullptr) return false;
  auto* zf = static_cast<unzFile>(zip_);
  const std::string wanted = NormaliseName(name);
  // A case-sensitivity value of 2 makes minizip match names ignoring case. A name that normalises
  // to empty, such as "/" or "./", finds nothing.
  if (wanted.empty() || unzLocateFile(zf, wanted.c_str(), 2) != UNZ_OK) return false;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  // A skin entry is small; refuse sizes that could only come from a damaged header.
  constexpr ZPOS64_T kMaxEntry = 64u << 20;
  if (info.uncompressed_size > kMaxEntry) return false;
  if (unzOpenCurrentFilePassword(zf, nullptr) != UNZ_OK) return false;
  // Sizing `out` to the declared length lets the loop inflate straight into it; kMaxEntry (64 MiB)
  // bounds that allocation.
  out->resize(static_cast<size_t>(info.uncompressed_size));
  size_t got = 0;
  bool ok = true;
  while (got < out->size()) {
    const int n = unzReadCurrentFile(zf, out->data() + got, static_cast<unsigned>(out->size() - got));
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  uint8_t extra = 0;
  if (ok && unzReadCurrentFile(zf, &extra, 1) != 0) ok = false;  // longer than declared
  if (unzCloseCurrentFile(zf) != UNZ_OK) ok = false;            // CRC mismatch
  // On any failure the caller gets an empty vector, never part of an entry.
  if (!ok) out->clear();
  return ok;
}

}  // namespace tolvane
