// Managed state: values the application owns for its whole life, looked up
// by type. Each value guards itself; the registry only hands out pointers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace clv::ipc {

class StateRegistry {
 public:
  // Registers `value` as the state of type T; a second value of the same type is refused.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  // The state of type T, or null when none was registered.
  template <class T>
  T* get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace clv::ipc
