#include "platform/sys/loopback_camera.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "platform/sys/trace.h"

namespace tolvane {
namespace {

class V4l2NodeControl : public VideoNodeControl {
 public:
  bool GetOutputFormat(int fd, uint32_t* width, uint32_t* height) override {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (Ioctl(fd, VIDIOC_G_FMT, &fmt) != 0) return false;
    *width = fmt.fmt.pix.width;
    *height = fmt.fmt.pix.height;
    return true;
  }

  bool SetOutputFormat(int fd, uint32_t width, uint32_t height) override {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = width;
    fmt.fmt.pix.height = height;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.bytesperline = width;
    fmt.fmt.pix.sizeimage = width * height * 3 / 2;
    fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    return Ioctl(fd, VIDIOC_S_FMT, &fmt) == 0;
  }

 private:
  static int Ioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do {
      rc = ioctl(fd, request, arg);
    } while (rc != 0 && errno == EINTR);
    return rc;
  }
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
    text.pop_back();
  }
  return text;
}

uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool IsDigits(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Whether any descriptor in fdDir links to path.
bool FdDirHolds(const std::string& fdDir, const std::string& path) {
  DIR* dir = opendir(fdDir.c_str());
  if (!dir) return false;  // gone, or not ours to read
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (!IsDigits(entry->d_name)) continue;
    char target[PATH_MAX];
    ssize_t n = readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (path == target) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

std::unique_ptr<VideoNodeControl> CreateV4l2NodeControl() {
  return std::make_unique<V4l2NodeControl>();
}

std::string FindVideoNodeByName(const std::string& classDir, const std::string& cardName) {
  DIR* dir = opendir(classDir.c_str());
  if (!dir) return {};
  std::string node;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "video", 5) != 0) continue;
    std::ifstream file(classDir + "/" + entry->d_name + "/name");
    std::string name;
    if (!file || !std::getline(file, name)) continue;
    if (Trimmed(name) == cardName) {
      node = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return node;
}

std::string FindVideoNodePath(const std::string& classDir, const std::string& devDir,
                              const std::string& cardName) {
  const std::string node = FindVideoNodeByName(classDir, cardName);
  return node.empty() ? std::string() : devDir + "/" + node;
}

bool OtherProcessHolds(const std::string& procDir, const std::string& path) {
  DIR* dir = opendir(procDir.c_str());
  if (!dir) return false;
  const std::string self = std::to_string(getpid());
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (!IsDigits(entry->d_name) || self == entry->d_name) continue;
    if (FdDirHolds(procDir + "/" + entry->d_name + "/fd", path)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

LoopbackCamera::LoopbackCamera(std::string cardName, Places places,
                               std::unique_ptr<VideoNodeControl> control)
    : cardName_(std::move(cardName)), places_(std::move(places)), control_(std::move(control)) {}

LoopbackCamera::~LoopbackCamera() { Close(); }

std::string LoopbackCamera::FindNode() const {
  return FindVideoNodePath(places_.classDir, places_.devDir, cardName_);
}

bool LoopbackCamera::Open() {
  if (fd_ >= 0) return true;
  std::string path = FindNode();
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Trace("camera: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  CameraFormat format;
  // Another writer may have fixed the format already; otherwise it is set here, once.
  if (!control_->GetOutputFormat(fd, &format.width, &format.height) || format.width == 0 ||
      format.height == 0) {
    format.width = kDefaultWidth;
    format.height = kDefaultHeight;
    if (!control_->SetOutputFormat(fd, format.width, format.height) ||
        !control_->GetOutputFormat(fd, &format.width, &format.height)) {
      Trace("camera: %s takes no I420 output format\n", path.c_str());
      close(fd);
      return false;
    }
  }
  fd_ = fd;
  nodePath_ = std::move(path);
  opened_ = format;
  return true;
}

bool LoopbackCamera::ReadFormat(CameraFormat* out) {
  if (fd_ < 0 || opened_.width == 0 || opened_.height == 0) return false;
  *out = opened_;
  return true;
}

bool LoopbackCamera::CurrentFormat(CameraFormat* out) {
  if (fd_ < 0) return false;
  CameraFormat format;
  if (!control_->GetOutputFormat(fd_, &format.width, &format.height)) return false;
  if (format.width == 0 || format.height == 0) return false;
  *out = format;
  return true;
}

bool LoopbackCamera::IsInUse() {
  return fd_ >= 0 && OtherProcessHolds(places_.procDir, nodePath_);
}

bool LoopbackCamera::WriteFrame(const uint8_t* record, size_t len) {
  if (fd_ < 0 || !record) return false;
  if (len < kCameraFrameHeaderSize) return false;
  const uint32_t n = LoadLe32(record + 12);
  if (n > len - kCameraFrameHeaderSize) return false;
  // The node takes the bare picture; a short write is a lost frame.
  ssize_t written;
  do {
    written = write(fd_, record + kCameraFrameHeaderSize, n);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(n);
}

void LoopbackCamera::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  opened_ = {};
}

std::unique_ptr<VirtualCamera> CreateSystemVirtualCamera() {
  return std::make_unique<LoopbackCamera>(kByomCameraCardName, LoopbackCamera::Places{},
                                          CreateV4l2NodeControl());
}

}  // namespace tolvane
