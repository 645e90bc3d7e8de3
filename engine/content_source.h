#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/byte_source.h"
#include "platform/env.h"

namespace kestrava::engine {

// The file as the readers see it: the bytes already in the buffer, and positioned reads of the rest. A
// read past the buffer fetches a window of 16 KiB at once: a container's box headers and its small
// metadata boxes lie close together, so one read answers most of the reader's questions.
class ContentSource final : public media::ByteSource {
 public:
  ContentSource(const char* content, std::uint64_t inBuffer, std::uint64_t fileLength, platform::File& file)
      : content_(content), inBuffer_(inBuffer), fileLength_(fileLength), file_(file) {}

  std::uint64_t size() const override { return fileLength_; }

  std::size_t readAt(std::uint64_t offset, char* dst, std::size_t n) override {
    if (offset <= inBuffer_ && n <= inBuffer_ - offset) {
      std::memcpy(dst, content_ + offset, n);
      return n;
    }
    if (n > kWindowBytes) {
      std::size_t got = 0;
      return file_.readAt(offset, dst, n, &got) ? got : 0;
    }
    if (!inWindow(offset, n) && !fillWindow(offset)) {
      return 0;
    }
    const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
    const std::size_t count = std::min(n, windowLength_ - at);
    std::memcpy(dst, window_ + at, count);
    return count;
  }

 private:
  static constexpr std::size_t kWindowBytes = 16 * 1024;

  bool inWindow(std::uint64_t offset, std::size_t n) const {
    return windowLength_ > 0 && offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
           (n <= windowLength_ - (offset - windowStart_) || windowStart_ + windowLength_ == fileLength_);
  }

  bool fillWindow(std::uint64_t offset) {
    windowStart_ = offset;
    windowLength_ = 0;
    if (offset >= fileLength_) {
      return false;
    }
    // Never more than the file holds, so that the read needs no second call to meet its end.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, fileLength_ - offset));
    std::size_t got = 0;
    if (!file_.readAt(offset, window_, wanted, &got)) {
      return false;
    }
    windowLength_ = got;
    return true;
  }

  const char* content_;
  std::uint64_t inBuffer_;
  std::uint64_t fileLength_;
  platform::File& file_;
  char window_[kWindowBytes];
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
};

}  // namespace kestrava::engine
