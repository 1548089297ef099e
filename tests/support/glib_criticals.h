#pragma once

// The CRITICAL and WARNING messages GLib, GObject, GDK and GTK log in this process while
// one of these lives (a failed check of a call's arguments, a call on an object already
// gone; GDK's word that one of its windows went without it).
#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

namespace tolvane::test {

class GlibCriticals {
 public:
  GlibCriticals() {
    for (const char* domain : kDomains) {
      ids_.push_back(g_log_set_handler(domain, kLevels, &GlibCriticals::Log, this));
    }
  }
  ~GlibCriticals() {
    for (size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  GlibCriticals(const GlibCriticals&) = delete;
  GlibCriticals& operator=(const GlibCriticals&) = delete;

  // Every message so far, one a line; empty when there was none.
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& m : messages_) all += m + "\n";
    return all;
  }

 private:
  static constexpr const char* kDomains[] = {"GLib", "GLib-GObject", "Gdk", "Gtk"};
  static constexpr auto kLevels =
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL);

  static void Log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* me = static_cast<GlibCriticals*>(self);
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->messages_.push_back(std::string(domain != nullptr ? domain : "") + ": " +
                            (message != nullptr ? message : ""));
  }

  std::vector<guint> ids_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace tolvane::test
