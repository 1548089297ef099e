#pragma once

#include <functional>

namespace tolvane {

// The casting threads whose bodies live with their own classes (system audio, cursor,
// presentation). The program sets these once before the first cast; a missing hook is
// skipped. None of them may take the engine lock (they are called while it is held).
struct CastHooks {
  // Starts the audio thread, which waits delay_ms before it captures; false when it did
  // not start. Called at most once until stopAudio.
  std::function<bool(int delay_ms)> startAudio;
  // Ends the audio thread and joins it.
  std::function<void()> stopAudio;
  // Starts the cursor thread of a cast (after the cast thread started).
  std::function<void()> startCursor;
  // Starts the presentation thread: on the panel's first answer in a cast, and on each
  // StartCasting in dongle-dp mode. The session calls it only while none runs; false when
  // it did not start.
  std::function<bool()> startPresentation;
  // Cast thread, before each capture run (the cursor's view of the screen).
  std::function<void()> newCaptureRun;
  // Ends and joins the cursor and presentation threads (StopCasting, after the cast
  // thread ended).
  std::function<void()> stopCastWorkers;
};

}  // namespace tolvane
