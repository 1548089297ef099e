#pragma once

#include <functional>
#include <string>

// The kit's threads and posting. A thread registers itself under a small integer id; any
// thread may then post closures to it, which run on that thread's GLib main context in
// the order they were posted. The UI thread is id 0 and its context is GLib's default
// one, the context GTK dispatches on.
namespace tolvane {

using KitClosure = std::function<void()>;

inline constexpr int kKitUiThreadId = 0;

class KitThreadRegistry {
 public:
  // Registers the calling thread under `id` with the thread's default GLib context.
  // Posts are accepted from here on and kept until a loop runs the context. False when
  // the id is taken.
  static bool RegisterCurrentThread(int id);
  // Drops the id: queued and delayed closures are destroyed without running, and later
  // posts to the id are refused. Call on the registered thread.
  static void Unregister(int id);
  static bool IsRegistered(int id);
  // Whether the calling thread is the one registered as `id`.
  static bool CurrentThreadIs(int id);
};

// Thread-safe; FIFO per target thread. False when nobody is registered as the target
// (the closure is destroyed at once).
bool KitPostToThread(int id, KitClosure closure);
bool KitPostToUiThread(KitClosure closure);
// Runs the closure on the target thread no earlier than `delay_ms` from now.
bool KitPostDelayedToThread(int id, KitClosure closure, unsigned delay_ms);
bool KitPostDelayedToUiThread(KitClosure closure, unsigned delay_ms);
bool KitIsUiThread();

// The check of UI-thread-only calls: no lock guards the forms, controls or image cache,
// so such a call from another thread is a fault. With the check on, a call made from a
// thread other than the registered UI thread prints the call's name and aborts. On by
// default where NDEBUG is not defined; KitSetUiThreadChecks switches it (tests).
void KitSetUiThreadChecks(bool on);
bool KitUiThreadChecksOn();
void KitCheckUiThread(const char* call);
#define KIT_UI_THREAD_ONLY() ::tolvane::KitCheckUiThread(__func__)

// A thread of the kit run on the calling thread: Run() creates the loop, calls Init(),
// runs the loop until KitPostQuitMessage (or Stop), calls Cleanup() and releases the
// loop. Ids the thread left registered are unregistered after Cleanup, so no closure
// outlives the loop.
class KitFrameworkThread {
 public:
  explicit KitFrameworkThread(std::string name) : name_(std::move(name)) {}
  virtual ~KitFrameworkThread() = default;
  KitFrameworkThread(const KitFrameworkThread&) = delete;
  KitFrameworkThread& operator=(const KitFrameworkThread&) = delete;

  void Run();
  const std::string& name() const { return name_; }

 protected:
  virtual void Init() {}
  virtual void Cleanup() {}

 private:
  std::string name_;
};

// Ends the loop running on the UI thread; callable from any thread, and from Init
// (the loop then does not start). The code is kept for the loop's caller.
void KitPostQuitMessage(int code);
int KitLastQuitCode();
// Same as a quit with code 0; the name the shell uses when it stops the thread.
void KitFrameworkThreadStop();

}  // namespace tolvane
