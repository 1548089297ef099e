#include "engine/media/h264_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <x264.h>
}

namespace tolvane {
namespace {

// x264 refuses these itself, but leaks a little on each refused open.
bool Openable(const x264_param_t& p) {
  return p.i_width > 0 && p.i_height > 0 && p.i_width % 2 == 0 && p.i_height % 2 == 0 &&
         p.i_fps_num > 0;
}

constexpr int kCoarsestQp = 51;

// Every block x block tile of a plane becomes its mean: a picture any encoder can code in
// a few bytes per macroblock whatever it showed.
void FlattenPlane(const uint8_t* src, uint8_t* dst, int width, int height, int block) {
  for (int by = 0; by < height; by += block) {
    const int bh = std::min(block, height - by);
    for (int bx = 0; bx < width; bx += block) {
      const int bw = std::min(block, width - bx);
      unsigned sum = 0;
      for (int y = by; y < by + bh; ++y) {
        for (int x = bx; x < bx + bw; ++x) sum += src[static_cast<size_t>(y) * width + x];
      }
      const auto mean = static_cast<uint8_t>(sum / static_cast<unsigned>(bw * bh));
      for (int y = by; y < by + bh; ++y) {
        std::memset(dst + static_cast<size_t>(y) * width + bx, mean, static_cast<size_t>(bw));
      }
    }
  }
}

}  // namespace

struct H264Encoder::Context {
  x264_param_t param{};
  x264_nal_t* nals = nullptr;
  x264_t* encoder = nullptr;
  x264_picture_t pictureIn{};
  x264_picture_t pictureOut{};
  int nalCount = 0;
  std::unique_ptr<uint8_t[]> output;
  size_t outputCapacity = 0;
  size_t lumaSize = 0;
  size_t vOffset = 0;
  bool havePlanes = false;
  int openWidth = 0;  // the size the encoder was opened with
  int openHeight = 0;
  // The open encoder still runs the coarse quantiser of a fitted key frame.
  bool restorePending = false;
  int openFps = 0;  // the rate the encoder was opened with
  std::vector<uint8_t> flat;  // the flattened picture of the last resort
};

H264Encoder::H264Encoder() = default;

H264Encoder::~H264Encoder() { Close(); }

int H264Encoder::Init(int width, int height, int fps) {
  Close();
  context_ = std::make_unique<Context>();
  Context& c = *context_;
  x264_picture_init(&c.pictureOut);
  x264_picture_init(&c.pictureIn);
  x264_param_default_preset(&c.param, "veryfast", "zerolatency");
  c.param.i_csp = X264_CSP_I420;
  c.pictureIn.i_pts = 0;
  c.pictureIn.img.i_csp = c.param.i_csp;
  c.pictureIn.img.i_plane = 3;
  c.pictureIn.i_type = X264_TYPE_AUTO;
  SetSize(width, height);
  SetFps(fps);
  c.param.i_threads = 4;
  c.param.i_log_level = X264_LOG_NONE;
  c.param.rc.i_rc_method = X264_RC_ABR;
  SetQualityMode(0);
  c.param.b_repeat_headers = 1;  // SPS and PPS before every key frame
  x264_param_apply_profile(&c.param, "baseline");
  return Open();
}

void H264Encoder::SetSize(int width, int height) {
  if (!context_) return;
  Context& c = *context_;
  c.param.i_width = width;
  c.param.i_height = height;
  ApplyBitrate();
  const int chroma_stride = (width + 1) / 2;
  c.pictureIn.img.i_stride[0] = width;
  c.pictureIn.img.i_stride[1] = chroma_stride;
  c.pictureIn.img.i_stride[2] = chroma_stride;
  c.lumaSize = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0;
  c.vOffset = c.lumaSize + (width > 0 && height > 0
                                ? static_cast<size_t>(chroma_stride) * ((height + 1) / 2)
                                : 0);
  c.havePlanes = false;  // planes of the old size would be read with the new strides
}

// x264 counts a second as the open encoder's rate of pictures. While the capture runs at
// another rate the bit rate is scaled so that a real second of pictures still gets it.
void H264Encoder::ApplyBitrate() {
  x264_param_t& p = context_->param;
  int64_t bitrate = BitrateFor(p.i_width, p.i_height);
  const int fps = p.i_fps_den > 0 ? static_cast<int>(p.i_fps_num / p.i_fps_den) : 0;
  if (context_->encoder != nullptr && context_->openFps > 0 && fps > 0) {
    bitrate = std::max<int64_t>(1, bitrate * context_->openFps / fps);
  }
  p.rc.i_bitrate = static_cast<int>(bitrate);
  p.rc.i_vbv_max_bitrate = p.rc.i_bitrate;
  ApplyRateBuffer();
}

void H264Encoder::ApplyCaptureRate(int fps) {
  if (!context_ || fps <= 0) return;
  SetFps(fps);
  ApplyBitrate();
  // The rates are among the few things x264 takes through its reconfiguration.
  Reconfigure();
}

// An encoder still running a fitted key frame's quantiser takes the parameters with the
// reopening that restores it.
void H264Encoder::Reconfigure() {
  Context& c = *context_;
  if (c.encoder == nullptr || c.restorePending) return;
  if (x264_encoder_reconfig(c.encoder, &c.param) == 0) return;
  Reopen();
}

// x264 ignores a peak rate without a buffer; one second of it makes the cap real. A path
// limit below that bounds it too, with a tenth to spare since x264 predicts picture sizes
// rather than knowing them. x264 itself keeps the buffer at least one picture's worth.
void H264Encoder::ApplyRateBuffer() {
  x264_param_t& p = context_->param;
  int64_t buffer = p.rc.i_bitrate;
  if (frameLimit_ > 0) {
    const int64_t limit_kbit = static_cast<int64_t>(frameLimit_) * 8 * 9 / 10 / 1000;
    buffer = std::clamp<int64_t>(limit_kbit, 1, buffer);
  }
  p.rc.i_vbv_buffer_size = static_cast<int>(buffer);
}

void H264Encoder::SetFrameLimit(size_t bytes) {
  if (bytes == frameLimit_) return;
  frameLimit_ = bytes;
  if (!context_) return;
  ApplyRateBuffer();
  // The buffer is one of the few things x264 takes through its reconfiguration.
  Reconfigure();
}

void H264Encoder::SetFps(int fps) {
  if (!context_) return;
  x264_param_t& p = context_->param;
  p.i_fps_num = fps;
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = fps;
  p.i_keyint_max = 2 * fps;
}

void H264Encoder::SetQualityMode(int mode) {
  qualityMode_ = mode;
  if (!context_) return;
  x264_param_t& p = context_->param;
  if (mode == 1) {
    p.rc.i_qp_constant = 10;
    p.rc.i_qp_min = 10;
    p.rc.i_qp_max = 27;
    p.rc.i_qp_step = 3;
  } else {
    p.rc.i_qp_constant = 28;
    p.rc.i_qp_min = 28;
    p.rc.i_qp_max = 45;
    p.rc.i_qp_step = 10;
  }
}

int H264Encoder::Reopen() {
  if (!context_) return -1;
  Context& c = *context_;
  if (c.encoder != nullptr) x264_encoder_close(c.encoder);
  c.encoder = nullptr;
  c.restorePending = false;
  c.pictureIn.i_pts = 0;
  return Open();
}

int H264Encoder::Open() {
  Context& c = *context_;
  if (!Openable(c.param)) return -1;
  c.openFps = 0;  // a new encoder takes the set rate and the full bit rate
  ApplyBitrate();
  c.encoder = x264_encoder_open(&c.param);
  c.openFps = c.encoder != nullptr ? static_cast<int>(c.param.i_fps_num / c.param.i_fps_den) : 0;
  c.openWidth = c.param.i_width;
  c.openHeight = c.param.i_height;
  return c.encoder != nullptr ? 0 : -1;
}

const uint8_t* H264Encoder::Encode(const uint8_t* picture, uint32_t* length) {
  *length = 0;
  if (!context_) return nullptr;
  Context& c = *context_;
  if (picture != nullptr) {
    uint8_t* base = const_cast<uint8_t*>(picture);  // x264 only reads the planes
    c.pictureIn.img.plane[0] = base;
    c.pictureIn.img.plane[1] = base + c.lumaSize;
    c.pictureIn.img.plane[2] = base + c.vOffset;
    c.havePlanes = true;
  }
  if (c.encoder == nullptr || !c.havePlanes) return nullptr;
  // After SetSize without Reopen the encoder would read the new picture at the old size.
  if (c.param.i_width != c.openWidth || c.param.i_height != c.openHeight) return nullptr;
  if (c.restorePending && Reopen() != 0) return nullptr;
  const uint8_t* out = EncodeOnce(length);
  if (out != nullptr && frameLimit_ > 0 && *length > frameLimit_) {
    out = EncodeKeyFrameToFit(length);
  }
  return out;
}

const uint8_t* H264Encoder::EncodeKeyFrameToFit(uint32_t* length) {
  Context& c = *context_;
  const int qp_min = c.param.rc.i_qp_min;
  const int qp_max = c.param.rc.i_qp_max;
  const int qp_constant = c.param.rc.i_qp_constant;
  const uint8_t* out = nullptr;
  for (int qp : {(qp_max + kCoarsestQp + 1) / 2, kCoarsestQp}) {
    if (qp <= qp_max) continue;
    out = EncodeKeyFrameAt(qp, length);
    if (out != nullptr && *length <= frameLimit_) break;
    out = nullptr;
  }
  if (out == nullptr) {
    // Noise-like content over the whole screen: send its outline rather than nothing,
    // and let the next pictures bring the detail back.
    const int w = c.param.i_width;
    const int h = c.param.i_height;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    c.flat.resize(c.vOffset + static_cast<size_t>(cw) * ch);
    uint8_t* planes[3] = {c.flat.data(), c.flat.data() + c.lumaSize, c.flat.data() + c.vOffset};
    FlattenPlane(c.pictureIn.img.plane[0], planes[0], w, h, 16);
    FlattenPlane(c.pictureIn.img.plane[1], planes[1], cw, ch, 8);
    FlattenPlane(c.pictureIn.img.plane[2], planes[2], cw, ch, 8);
    uint8_t* picture[3] = {c.pictureIn.img.plane[0], c.pictureIn.img.plane[1],
                           c.pictureIn.img.plane[2]};
    for (int i = 0; i < 3; ++i) c.pictureIn.img.plane[i] = planes[i];
    out = EncodeKeyFrameAt(kCoarsestQp, length);
    for (int i = 0; i < 3; ++i) c.pictureIn.img.plane[i] = picture[i];
    if (out != nullptr && *length > frameLimit_) out = nullptr;
  }
  c.param.rc.i_qp_min = qp_min;
  c.param.rc.i_qp_max = qp_max;
  c.param.rc.i_qp_constant = qp_constant;
  c.restorePending = c.encoder != nullptr;
  if (out == nullptr) {
    *length = 0;
    RequestKeyFrame();
  }
  return out;
}

const uint8_t* H264Encoder::EncodeKeyFrameAt(int qp, uint32_t* length) {
  Context& c = *context_;
  c.param.rc.i_qp_min = qp;
  c.param.rc.i_qp_max = qp;
  c.param.rc.i_qp_constant = qp;
  *length = 0;
  if (Reopen() != 0) return nullptr;
  c.pictureIn.i_type = X264_TYPE_IDR;
  return EncodeOnce(length);
}

const uint8_t* H264Encoder::EncodeOnce(uint32_t* length) {
  Context& c = *context_;
  *length = 0;
  c.nals = nullptr;
  c.nalCount = 0;
  const int encoded =
      x264_encoder_encode(c.encoder, &c.nals, &c.nalCount, &c.pictureIn, &c.pictureOut);
  c.pictureIn.i_type = X264_TYPE_AUTO;
  if (encoded < 0) return nullptr;
  ++c.pictureIn.i_pts;
  size_t total = 0;
  for (int i = 0; i < c.nalCount; ++i) total += static_cast<size_t>(c.nals[i].i_payload);
  // No bytes is not a picture: the caller must not send the previous one again.
  if (total == 0) return nullptr;
  if (c.outputCapacity < total + 64) {
    const size_t capacity = total + 96 + ((total + 64) >> 4);
    c.output = std::make_unique<uint8_t[]>(capacity);  // zeroed
    c.outputCapacity = capacity;
  }
  uint8_t* out = c.output.get();
  size_t offset = 0;
  for (int i = 0; i < c.nalCount; ++i) {
    // Each payload carries its Annex B start code.
    std::memcpy(out + offset, c.nals[i].p_payload, static_cast<size_t>(c.nals[i].i_payload));
    offset += static_cast<size_t>(c.nals[i].i_payload);
  }
  std::memset(out + total, 0, 64);
  *length = static_cast<uint32_t>(total);
  return out;
}

void H264Encoder::RequestKeyFrame() {
  if (context_) context_->pictureIn.i_type = X264_TYPE_IDR;
}

void H264Encoder::Close() {
  if (!context_) return;
  if (context_->encoder != nullptr) x264_encoder_close(context_->encoder);
  context_.reset();
}

bool H264Encoder::IsOpen() const { return context_ && context_->encoder != nullptr; }

size_t H264Encoder::OutputCapacity() const { return context_ ? context_->outputCapacity : 0; }

bool H264Encoder::ReadParameters(H264EncoderParameters* out) const {
  if (!IsOpen()) return false;
  x264_param_t p{};
  x264_encoder_parameters(context_->encoder, &p);
  out->width = p.i_width;
  out->height = p.i_height;
  out->fps_num = static_cast<int>(p.i_fps_num);
  out->fps_den = static_cast<int>(p.i_fps_den);
  out->timebase_num = static_cast<int>(p.i_timebase_num);
  out->timebase_den = static_cast<int>(p.i_timebase_den);
  out->keyint_max = p.i_keyint_max;
  out->threads = p.i_threads;
  out->sliced_threads = p.b_sliced_threads;
  out->bframes = p.i_bframe;
  out->rc_method = p.rc.i_rc_method;
  out->bitrate = p.rc.i_bitrate;
  out->vbv_max_bitrate = p.rc.i_vbv_max_bitrate;
  out->vbv_buffer_size = p.rc.i_vbv_buffer_size;
  out->qp_constant = p.rc.i_qp_constant;
  out->qp_min = p.rc.i_qp_min;
  out->qp_max = p.rc.i_qp_max;
  out->qp_step = p.rc.i_qp_step;
  out->repeat_headers = p.b_repeat_headers;
  out->cabac = p.b_cabac;
  return true;
}

}  // namespace tolvane
