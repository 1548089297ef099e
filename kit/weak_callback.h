#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace tolvane {

// Base of objects whose handlers must go quiet once the object is deleted (forms,
// dialogs, tips). The token dies with the object; a weak callback checks it first.
// Objects that delete themselves are only deleted on the UI thread, and weak callbacks
// run there too, so the check and the call cannot race with the deletion.
class KitSupportWeakCallback {
 public:
  KitSupportWeakCallback() : token_(std::make_shared<char>(0)) {}
  virtual ~KitSupportWeakCallback() = default;
  KitSupportWeakCallback(const KitSupportWeakCallback&) = delete;
  KitSupportWeakCallback& operator=(const KitSupportWeakCallback&) = delete;

  std::weak_ptr<char> WeakToken() const { return token_; }

 private:
  std::shared_ptr<char> token_;
};

// Wraps `fn` so that calling the result does nothing once `object` is gone. The result
// returns what `fn` returns; a skipped call gives a value-initialised result (false for
// an event handler, so a click stops there: the object that would have handled it is gone).
template <typename Fn>
auto KitMakeWeakCallback(const KitSupportWeakCallback* object, Fn fn) {
  return [token = object->WeakToken(), fn = std::move(fn)](auto&&... args) mutable {
    using Result = decltype(fn(std::forward<decltype(args)>(args)...));
    if (token.expired()) {
      if constexpr (std::is_void_v<Result>) {
        return;
      } else {
        return Result{};
      }
    }
    return fn(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace tolvane
