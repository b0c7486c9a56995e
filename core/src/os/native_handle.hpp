// An open file, pipe or process of the operating system, owned: closed when
// its owner goes away. A file descriptor on Linux, a HANDLE on Windows.
#pragma once

#ifdef _WIN32
#include <utility>
#else
#include "util/unique_fd.hpp"
#endif

namespace shell_core::os {

#ifdef _WIN32

using NativeHandle = void*;  // a HANDLE; null and INVALID_HANDLE_VALUE are no handle

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(NativeHandle handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  NativeHandle get() const { return handle_; }
  bool valid() const;
  explicit operator bool() const { return valid(); }
  NativeHandle release() { return std::exchange(handle_, nullptr); }
  void reset(NativeHandle handle = nullptr);

 private:
  NativeHandle handle_ = nullptr;
};

#else

using NativeHandle = int;
using OwnedHandle = util::UniqueFd;

#endif

}  // namespace shell_core::os
