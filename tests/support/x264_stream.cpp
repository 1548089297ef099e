// libx264 lives apart from the decoder: its header and openh264's clash in one unit.
#include "tests/support/x264_stream.h"

#include <cstdint>
#include <cstring>
#include <functional>

#include <x264.h>

namespace tolvane::test {
namespace {

// Splits Annex B data into units, each rewritten behind a 4-byte start code.
void SplitUnits(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>& out) {
  std::vector<size_t> starts;  // offset of the first byte after each start code
  for (size_t i = 0; i + 2 < n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
    while (end > starts[k] && p[end - 1] == 0) --end;  // the next code's leading zero
    std::vector<uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), p + starts[k], p + end);
    out.push_back(std::move(unit));
  }
}

// bitrateKbps 0: constant quality (exact flat colours); else an average bit rate, as a panel
// streams its screen.
std::vector<std::vector<uint8_t>> Encode(int width, int height, int count, int keyInterval,
                                         int bitrateKbps,
                                         const std::function<void(x264_picture_t&, int)>& paint) {
  std::vector<std::vector<uint8_t>> units;
  x264_param_t param;
  if (x264_param_default_preset(&param, "veryfast", "zerolatency") < 0) return units;
  param.i_width = width;
  param.i_height = height;
  param.i_csp = X264_CSP_I420;
  param.i_threads = 1;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.i_keyint_max = keyInterval;
  param.i_keyint_min = keyInterval;
  param.i_scenecut_threshold = 0;  // key frames only where asked
  param.b_annexb = 1;
  param.b_repeat_headers = 1;
  if (bitrateKbps > 0) {
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = bitrateKbps;
    param.rc.i_vbv_max_bitrate = bitrateKbps;
    param.rc.i_vbv_buffer_size = bitrateKbps;
  } else {
    param.rc.i_rc_method = X264_RC_CQP;
    param.rc.i_qp_constant = 20;
  }
  param.i_log_level = X264_LOG_NONE;
  if (x264_param_apply_profile(&param, "baseline") < 0) return units;
  x264_t* enc = x264_encoder_open(&param);
  if (enc == nullptr) return units;
  x264_picture_t pic;
  x264_picture_alloc(&pic, X264_CSP_I420, width, height);
  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int nalCount = 0;
  for (int i = 0; i < count; ++i) {
    paint(pic, i);
    pic.i_pts = i;
    const int size = x264_encoder_encode(enc, &nals, &nalCount, &pic, &out);
    if (size > 0) SplitUnits(nals[0].p_payload, static_cast<size_t>(size), units);
  }
  while (x264_encoder_delayed_frames(enc) > 0) {
    const int size = x264_encoder_encode(enc, &nals, &nalCount, nullptr, &out);
    if (size <= 0) break;
    SplitUnits(nals[0].p_payload, static_cast<size_t>(size), units);
  }
  x264_picture_clean(&pic);
  x264_encoder_close(enc);
  return units;
}

}  // namespace

std::vector<std::vector<uint8_t>> EncodeFlatPictures(int width, int height,
                                                     const std::vector<Yuv>& colors,
                                                     int keyInterval) {
  return Encode(width, height, static_cast<int>(colors.size()), keyInterval, 0,
                [&](x264_picture_t& pic, int i) {
                  const Yuv c = colors[i];
                  std::memset(pic.img.plane[0], c.y, size_t(pic.img.i_stride[0]) * height);
                  std::memset(pic.img.plane[1], c.u, size_t(pic.img.i_stride[1]) * (height / 2));
                  std::memset(pic.img.plane[2], c.v, size_t(pic.img.i_stride[2]) * (height / 2));
                });
}

std::vector<std::vector<uint8_t>> EncodeStripedPictures(int width, int height, int count) {
  return Encode(width, height, count, 30, 0, [&](x264_picture_t& pic, int) {
    for (int r = 0; r < height; ++r) {
      uint8_t* row = pic.img.plane[0] + size_t(r) * pic.img.i_stride[0];
      for (int x = 0; x < width; ++x) row[x] = x % 2 ? 16 : 235;
    }
    std::memset(pic.img.plane[1], 128, size_t(pic.img.i_stride[1]) * (height / 2));
    std::memset(pic.img.plane[2], 128, size_t(pic.img.i_stride[2]) * (height / 2));
  });
}

std::vector<std::vector<uint8_t>> EncodeMovingPictures(int width, int height, int count,
                                                       int bitrateKbps) {
  return Encode(width, height, count, 60, bitrateKbps, [&](x264_picture_t& pic, int i) {
    for (int r = 0; r < height; ++r) {
      uint8_t* row = pic.img.plane[0] + size_t(r) * pic.img.i_stride[0];
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x + r + 4 * i) & 0xFF);
    }
    for (int p = 1; p < 3; ++p) {
      for (int r = 0; r < height / 2; ++r) {
        uint8_t* row = pic.img.plane[p] + size_t(r) * pic.img.i_stride[p];
        for (int x = 0; x < width / 2; ++x) row[x] = static_cast<uint8_t>(128 + ((x - r + i) & 31));
      }
    }
  });
}

}  // namespace tolvane::test
