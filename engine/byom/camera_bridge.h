#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/base/bridge_thread.h"
#include "engine/byom/byom_hooks.h"
#include "engine/byom/irpavs_camera.h"

namespace tolvane {

class H264Decoder;

// The BYOM camera: a thread that tells the panel when an application starts or stops using
// the camera (and keeps a blank picture on it meanwhile), and the pipeline that decodes the
// panel's camera stream into it. Every method may be called from any thread.
class CameraBridge {
 public:
  explicit CameraBridge(const ByomHooks& hooks);
  ~CameraBridge();
  CameraBridge(const CameraBridge&) = delete;
  CameraBridge& operator=(const CameraBridge&) = delete;

  // Starts the camera thread unless one runs; false when one does.
  bool StartCameraThread();
  // Clears the run flag and joins the thread (program end).
  void StopCameraThread();
  bool ThreadRuns() const { return thread_.Running(); }

  // True while an application uses the camera; false before the device opened.
  bool IsInUse();
  // 1 from a reported release until use is reported again: camera video is dropped then.
  bool CameraReleased() const { return cameraReleased_.load() != 0; }

  // One MSG_CAMERA_VIDEO payload (H.264 Annex B). The first after the sink exists builds the
  // pipeline; ignored without a sink, data or length.
  void PushCameraVideo(const uint8_t* data, size_t len);
  // Stops and deletes the pipeline (the sink stays); the next camera video builds a new one.
  void StopCameraPipeline();
  bool HasPipeline() const;
  // A blank picture on the sink when one exists.
  void ShowBlank();
  // A blank picture on the sink only when a pipeline exists.
  void ShowBlankIfPipeline();

 private:
  // The decoder with the sink it writes into: the sink lives as long as the decoder's
  // thread may use it, whatever replaces the bridge's sink meanwhile.
  struct Pipeline {
    std::shared_ptr<IRPAVSCamera> sink;
    std::unique_ptr<H264Decoder> decoder;
  };
  static void Dismantle(std::unique_ptr<Pipeline> pipeline);

  void CameraThread();
  void PollOnce(bool* reported);
  void InstallSink(std::shared_ptr<IRPAVSCamera> sink);
  std::shared_ptr<IRPAVSCamera> Sink() const;
  void Send(uint16_t type);

  const ByomHooks& hooks_;
  std::atomic<uint8_t> cameraReleased_{0};

  mutable std::mutex mutex_;  // the sink and the pipeline pointers
  std::shared_ptr<IRPAVSCamera> sink_;
  std::unique_ptr<Pipeline> pipeline_;

  BridgeThread thread_;  // last: joined before the members it uses go
};

}  // namespace tolvane
