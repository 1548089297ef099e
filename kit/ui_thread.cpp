#include "kit/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

// Set by a quit until the loop has ended: closures still queued behind the quit stay
// queued (and are dropped with the queue), as messages behind a quit message are.
std::atomic<bool> g_quit_pending{false};

// One registered thread's queue. Sources attached to its context keep a raw pointer;
// Close() destroys every such source before the last reference can go.
class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
 public:
  explicit ThreadQueue(GMainContext* context)
      : context_(context), thread_(std::this_thread::get_id()) {}
  ~ThreadQueue() { g_main_context_unref(context_); }

  std::thread::id thread() const { return thread_; }

  bool Push(KitClosure closure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    pending_.push_back(std::move(closure));
    if (idle_ == nullptr) {
      idle_ = g_idle_source_new();
      g_source_set_priority(idle_, G_PRIORITY_DEFAULT);
      g_source_set_callback(idle_, &ThreadQueue::DrainThunk, this, nullptr);
      g_source_attach(idle_, context_);
    }
    return true;
  }

  bool PushDelayed(KitClosure closure, unsigned delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    auto* d = new Delayed{this, std::move(closure), g_timeout_source_new(delay_ms)};
    g_source_set_callback(d->source, &ThreadQueue::DelayedThunk, d,
                          [](gpointer p) { delete static_cast<Delayed*>(p); });
    delayed_.insert(d->source);  // our reference, dropped when it fires or at Close
    g_source_attach(d->source, context_);
    return true;
  }

  void Close() {
    std::deque<KitClosure> dropped;
    std::vector<GSource*> sources;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(pending_);
      if (idle_ != nullptr) sources.push_back(idle_);
      idle_ = nullptr;
      sources.insert(sources.end(), delayed_.begin(), delayed_.end());
      delayed_.clear();
    }
    for (GSource* s : sources) {
      g_source_destroy(s);
      g_source_unref(s);
    }
    // `dropped` is destroyed outside the lock: a closure's captures may post again.
  }

 private:
  struct Delayed {
    ThreadQueue* queue;
    KitClosure closure;
    GSource* source;
  };

  static gboolean DrainThunk(gpointer self) {
    static_cast<ThreadQueue*>(self)->Drain();
    return G_SOURCE_REMOVE;
  }

  static gboolean DelayedThunk(gpointer p) {
    auto* d = static_cast<Delayed*>(p);
    auto self = d->queue->shared_from_this();
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->closed_ || self->delayed_.erase(d->source) == 0) return G_SOURCE_REMOVE;
    }
    g_source_unref(d->source);  // the context holds its own reference while dispatching
    if (g_quit_pending) return G_SOURCE_REMOVE;
    KitClosure closure = std::move(d->closure);
    closure();
    return G_SOURCE_REMOVE;
  }

  void Drain() {
    auto self = shared_from_this();  // a closure may unregister the thread
    std::deque<KitClosure> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(pending_);
      if (idle_ != nullptr) g_source_unref(idle_);
      idle_ = nullptr;
    }
    while (!batch.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        if (g_quit_pending) {
          while (!batch.empty()) {
            pending_.push_front(std::move(batch.back()));
            batch.pop_back();
          }
          return;
        }
      }
      KitClosure closure = std::move(batch.front());
      batch.pop_front();
      closure();
    }
  }

  GMainContext* context_;
  std::thread::id thread_;
  std::mutex mutex_;
  bool closed_ = false;
  std::deque<KitClosure> pending_;
  GSource* idle_ = nullptr;
  std::set<GSource*> delayed_;
};

#ifdef NDEBUG
std::atomic<bool> g_ui_checks{false};
#else
std::atomic<bool> g_ui_checks{true};
#endif
// The UI thread for the checks (a default id while none is registered).
std::atomic<std::thread::id> g_ui_thread{};

std::mutex g_registry_mutex;
std::map<int, std::shared_ptr<ThreadQueue>> g_registry;

std::shared_ptr<ThreadQueue> Find(int id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = g_registry.find(id);
  return it == g_registry.end() ? nullptr : it->second;
}

// Whether the UI thread's loop has been asked to end.
std::mutex g_loop_mutex;
bool g_quit_requested = false;
std::atomic<int> g_quit_code{0};

}  // namespace

bool KitThreadRegistry::RegisterCurrentThread(int id) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (g_registry.count(id) != 0) return false;
  g_registry[id] = std::make_shared<ThreadQueue>(g_main_context_ref_thread_default());
  if (id == kKitUiThreadId) g_ui_thread = std::this_thread::get_id();
  return true;
}

void KitThreadRegistry::Unregister(int id) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = g_registry.find(id);
    if (it == g_registry.end()) return;
    queue = std::move(it->second);
    g_registry.erase(it);
    if (id == kKitUiThreadId) g_ui_thread = std::thread::id();
  }
  queue->Close();
}

bool KitThreadRegistry::IsRegistered(int id) { return Find(id) != nullptr; }

bool KitThreadRegistry::CurrentThreadIs(int id) {
  auto queue = Find(id);
  return queue != nullptr && queue->thread() == std::this_thread::get_id();
}

bool KitPostToThread(int id, KitClosure closure) {
  auto queue = Find(id);
  return queue != nullptr && queue->Push(std::move(closure));
}

bool KitPostToUiThread(KitClosure closure) {
  return KitPostToThread(kKitUiThreadId, std::move(closure));
}

bool KitPostDelayedToThread(int id, KitClosure closure, unsigned delay_ms) {
  auto queue = Find(id);
  return queue != nullptr && queue->PushDelayed(std::move(closure), delay_ms);
}

bool KitPostDelayedToUiThread(KitClosure closure, unsigned delay_ms) {
  return KitPostDelayedToThread(kKitUiThreadId, std::move(closure), delay_ms);
}

bool KitIsUiThread() { return KitThreadRegistry::CurrentThreadIs(kKitUiThreadId); }

void KitSetUiThreadChecks(bool on) { g_ui_checks = on; }

bool KitUiThreadChecksOn() { return g_ui_checks; }

void KitCheckUiThread(const char* call) {
  if (!g_ui_checks) return;
  const std::thread::id ui = g_ui_thread;
  if (ui == std::thread::id() || ui == std::this_thread::get_id()) return;
  std::fprintf(stderr, "kit: %s is a UI-thread call, made from another thread\n", call);
  std::abort();
}

void KitFrameworkThread::Run() {
  GMainContext* context = g_main_context_default();
  {
    std::lock_guard<std::mutex> lock(g_loop_mutex);
    g_quit_requested = false;
    g_quit_pending = false;
  }
  Init();
  // The flag is read before every blocking iteration and a quit wakes the context, so
  // a quit from any thread at any moment (even before the first iteration) ends it.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_loop_mutex);
      if (g_quit_requested) break;
    }
    g_main_context_iteration(context, TRUE);
  }
  Cleanup();
  g_quit_pending = false;
  std::vector<int> left;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (auto& [id, queue] : g_registry) {
      if (queue->thread() == std::this_thread::get_id()) left.push_back(id);
    }
  }
  for (int id : left) KitThreadRegistry::Unregister(id);
}

void KitPostQuitMessage(int code) {
  g_quit_code = code;
  g_quit_pending = true;
  {
    std::lock_guard<std::mutex> lock(g_loop_mutex);
    g_quit_requested = true;
  }
  g_main_context_wakeup(g_main_context_default());
}

int KitLastQuitCode() { return g_quit_code; }

void KitFrameworkThreadStop() { KitPostQuitMessage(0); }

}  // namespace tolvane
