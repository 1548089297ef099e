#include "platform/x11/x_connection_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/sys/thread_start.h"

namespace tolvane {
namespace {

std::mutex g_words_mutex;  // held while the words are said
std::function<void()> g_words;

std::atomic<bool> g_lost{false};
std::mutex g_said_mutex;
std::condition_variable g_said_cv;
bool g_said = false;  // guarded by g_said_mutex

void SayLastWords() {
  {
    std::lock_guard<std::mutex> lock(g_words_mutex);
    if (g_words) g_words();
  }
  std::lock_guard<std::mutex> lock(g_said_mutex);
  g_said = true;
  g_said_cv.notify_all();
}

int OnConnectionLost(Display* display) {
  // Every connection breaks at once when the server ends: one thread speaks, and the rest
  // stay in Xlib's hands until it ends the process.
  if (g_lost.exchange(true)) {
    for (;;) pause();
  }
  std::fprintf(stderr, "tolvane: lost the connection to the X display %s\n",
               display != nullptr ? DisplayString(display) : "");
  // Never joined: the process ends below, whether the words are done or not. On a heap
  // thread object, so that no static destructor could find it still running.
  auto* words = new std::thread;
  if (StartThread(*words, SayLastWords, "last words")) {
    std::unique_lock<std::mutex> lock(g_said_mutex);
    g_said_cv.wait_for(lock, XConnectionLoss::kLastWordsLimit, [] { return g_said; });
  }
  // Not exit(): atexit handlers and static destructors would run under threads that go on.
  _exit(1);
}

}  // namespace

void XConnectionLoss::ClaimHandler() { XSetIOErrorHandler(&OnConnectionLost); }

void XConnectionLoss::SetLastWords(std::function<void()> words) {
  std::lock_guard<std::mutex> lock(g_words_mutex);
  g_words = std::move(words);
}

}  // namespace tolvane
