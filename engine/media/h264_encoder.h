#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The x264 header stays out of this one: openh264's headers clash with it, and code that
// decodes what we encode must be able to include both sides.
namespace tolvane {

// The encoder's parameters as x264 reports them after opening.
struct H264EncoderParameters {
  int width = 0;
  int height = 0;
  int fps_num = 0;
  int fps_den = 0;
  int timebase_num = 0;
  int timebase_den = 0;
  int keyint_max = 0;
  int threads = 0;
  int sliced_threads = 0;
  int bframes = 0;
  int rc_method = 0;  // 2: average bit rate
  int bitrate = 0;    // kbit/s
  int vbv_max_bitrate = 0;
  int vbv_buffer_size = 0;
  int qp_constant = 0;
  int qp_min = 0;
  int qp_max = 0;
  int qp_step = 0;
  int repeat_headers = 0;
  int cabac = 0;
};

// H.264 Annex B encoder of packed I420 pictures (Y, U, V; chroma stride (w + 1) / 2).
// Size and quality changes edit the parameters only; Reopen applies them, because x264's
// own reconfiguration silently keeps the old key interval, quantisers and size. A change
// of the capture rate needs no reopening (which would start with a key frame): the open
// encoder keeps its rate and spreads its bit rate over the new number of pictures.
class H264Encoder {
 public:
  H264Encoder();
  virtual ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // 0 when the encoder opened, -1 when it did not (the parameters stay until Close).
  // A context left from an earlier Init is closed first.
  int Init(int width, int height, int fps);
  void SetSize(int width, int height);
  void SetFps(int fps);
  void SetQualityMode(int mode);
  // Closes and opens the encoder with the current parameters: 0, or -1 when it failed.
  // The next picture is a key frame.
  int Reopen();
  // The next encoded picture is an IDR (a unit that could not be sent left the panel
  // without a reference).
  void RequestKeyFrame();
  // The largest access unit the path to the panel can carry; 0 for no limit. It also
  // bounds the rate control's buffer, so that x264 aims every picture below it while its
  // quantiser range allows; applied to an open encoder at once (see Reconfigure).
  void SetFrameLimit(size_t bytes);
  size_t frameLimit() const { return frameLimit_; }

  // Encodes one picture (nullptr: the planes of the previous call again). Returns the
  // access unit, valid until the next Encode or Close and followed by 64 zero bytes, or
  // nullptr with *length 0 when there is no encoder, encoding failed or gave no bytes, or
  // the size changed and the encoder was not reopened yet.
  // A unit over the frame limit is never returned: the same picture is encoded again as
  // a key frame (the panel has no reference for anything else) at coarser quantisers
  // until it fits, the last try from a picture flattened to its macroblock means; the
  // picture after that starts afresh at the normal quality. nullptr only when not even
  // that fits, which takes a limit far below any panel's.
  const uint8_t* Encode(const uint8_t* picture, uint32_t* length);
  void Close();
  // The capture now delivers `fps` pictures a second. The open encoder keeps the rate it
  // was opened with, since x264 takes a new one only by reopening, and each picture gets
  // its share of the bit rate at the new rate (a peak rate and buffer to match); the next
  // opening takes the new rate itself (SetFps). Applied at once (see Reconfigure).
  void ApplyCaptureRate(int fps);

  bool HasContext() const { return context_ != nullptr; }
  bool IsOpen() const;
  int qualityMode() const { return qualityMode_; }
  size_t OutputCapacity() const;
  // What the open encoder really uses; false when it is not open.
  bool ReadParameters(H264EncoderParameters* out) const;

  // The bit rate for a picture size, in kbit/s.
  static int BitrateFor(int width, int height) { return width * height / 375; }
  // The smallest frame limit under which a key frame of any content at this size still
  // fits (the flattened last resort of Encode); a path that carries less cannot carry
  // the stream.
  static size_t SmallestKeyFrameLimit(int width, int height) {
    const size_t macroblocks = static_cast<size_t>((width + 15) / 16) * ((height + 15) / 16);
    return kKeyFrameHeaderBytes + macroblocks * kKeyFrameBytesPerMacroblock;
  }

 private:
  struct Context;
  int Open();
  // Hands the rates and the rate buffer to the open encoder through x264's
  // reconfiguration. Where x264 refuses, the encoder is reopened with them (the next
  // picture is a key frame); should that fail too it stays closed, IsOpen says so, and
  // the frame callback opens it afresh with the next picture.
  void Reconfigure();
  // The bit rate of the picture size, in x264's seconds of the open encoder's rate.
  void ApplyBitrate();
  void ApplyRateBuffer();
  // One x264 call on the current planes, gathered into the output buffer.
  const uint8_t* EncodeOnce(uint32_t* length);
  const uint8_t* EncodeKeyFrameToFit(uint32_t* length);
  // Reopens at one fixed quantiser and encodes the current planes as a key frame.
  const uint8_t* EncodeKeyFrameAt(int qp, uint32_t* length);

  static constexpr size_t kKeyFrameHeaderBytes = 1024;
  static constexpr size_t kKeyFrameBytesPerMacroblock = 8;

  std::unique_ptr<Context> context_;
  int qualityMode_ = 0;
  size_t frameLimit_ = 0;
};

}  // namespace tolvane
