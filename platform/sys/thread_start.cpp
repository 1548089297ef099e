/*
 * Turns a thread the system refuses into a traced false result. Only system_error and bad_alloc
 * are caught here.
 */
#include "platform/sys/thread_start.h"

#include <new>
#include <system_error>

#include "platform/sys/trace.h"

namespace tolvane {

bool StartThread(std::thread& thread, std::function<void()> body, const char* what) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error& e) {
    Trace("%s: no thread: %s\n", what, e.what());
  } catch (const std::bad_alloc&) {
    Trace("%s: no thread: out of memory\n", what);
  }
  return false;
}

}  // namespace tolvane
