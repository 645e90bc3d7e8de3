#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What a reader sees of a file: its size and positioned reads. A reader never asks for more than its
// budget of bytes in all (the metadata of one file), so that a damaged or hostile size field costs a
// refused read, never a long one.
namespace kestrava::media {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to n bytes at offset into dst and returns how many it read: fewer only at the end of the
  // source or after a read error.
  virtual std::size_t readAt(std::uint64_t offset, char* dst, std::size_t n) = 0;
};

// Bytes already in memory (a test's fixture, a box read whole, the head of a file).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const char> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, char* dst, std::size_t n) override;

 private:
  std::span<const char> bytes_;
};

// The most metadata one file may cost: every reader's reads together.
inline constexpr std::size_t kMetadataBudget = 1024 * 1024;

// A source's reads counted against a budget. A read that would pass the budget reads nothing.
class BudgetedReader {
 public:
  explicit BudgetedReader(ByteSource& source, std::size_t budget = kMetadataBudget)
      : source_(source), left_(budget) {}

  std::uint64_t size() const { return source_.size(); }
  // All n bytes at offset, or false (past the end, a short read, or the budget spent).
  bool readExactly(std::uint64_t offset, char* dst, std::size_t n);
  // Reads n bytes at offset into out (resized to n), or false.
  bool readBlock(std::uint64_t offset, std::size_t n, std::vector<char>* out);
  std::size_t budgetLeft() const { return left_; }

 private:
  ByteSource& source_;
  std::size_t left_;
};

// Big- and little-endian integers of bytes that are known to be there.
std::uint16_t bigEndian16(const char* p);
std::uint32_t bigEndian32(const char* p);
std::uint64_t bigEndian64(const char* p);
std::uint16_t littleEndian16(const char* p);
std::uint32_t littleEndian32(const char* p);

}  // namespace kestrava::media
