// A growing list of plain values in one contiguous block, for the engine's long per-bar lists (raw bars,
// merged bars, member positions, pool chunks).
//
// A short list lives on the heap and doubles as a vector's would. Past `kMapFrom` bytes the block is a
// memory mapping of its own, which grows in place, is copied to fresh room while under a couple of
// megabytes, or is moved by the kernel without copying beyond that, so a long list never holds its values
// twice while growing (a vector's growth copy was the engine's highest memory point) and never touches
// more pages than it fills. The bound keeps the lists most callers build and throw away (a few hundred
// bars) on the heap.
//
// Mappings let go of are kept for the next long list (a few of them, up to a bound; see `pages.cpp`):
// an analysis of thousands of bars then fills pages it already had instead of taking every one fresh from
// the kernel, which costs more than the work done in them. A fresh mapping's pages are asked for a run
// at a time ahead of the writes (see `touch_pages`), not one fault per page.
//
// A copy is a snapshot of its own; a move hands the block over. Used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace aldergrim {

namespace detail {

// A page-rounded anonymous mapping, whose first `touched` bytes have their pages (a mapping taken fresh
// has none until written).
struct Pages {
  void* data = nullptr;
  std::size_t bytes = 0;
  std::size_t touched = 0;
};

// A mapping of at least `bytes`, read-write. A kept mapping serves when there is one: for a list that
// keeps growing (`growing`) the largest kept one, which may be larger than asked; otherwise one close to
// the size asked. Throws std::bad_alloc when the kernel refuses.
Pages take_pages(std::size_t bytes, bool growing);
// `pages` grown to at least `bytes`, in place when it can, else moved (copied when short); its contents
// (its first `touched` bytes) stay.
Pages grow_pages(Pages pages, std::size_t bytes);
// Lets `pages` go: kept for the next taker while the kept mappings have room, else unmapped.
void give_pages(Pages pages) noexcept;
// Gives the first `bytes` of `pages` (page-rounded, at most the mapping) their pages in one call to the
// kernel, for a caller about to write them.
void touch_pages(Pages& pages, std::size_t bytes) noexcept;
// How far ahead of its writes a growing list has the kernel give it pages: this, or an eighth of what it
// has, whichever is more.
inline constexpr std::size_t kTouchStep = std::size_t{64} << 10;
// Bytes `bytes` takes as a mapping.
std::size_t page_rounded(std::size_t bytes);
// Unmaps every kept mapping, so that what a reader measures next is its own (benchmarks of memory).
void drop_kept_pages() noexcept;

// A block of `bytes` for a PageVector: on the heap below PageList's bound, else a mapping (a kept one when
// there is one close to that size). give_block takes the same byte count the block was taken for.
// The bound is low enough that a list growing long leaves the heap after a few doublings: in a fresh
// process each doubling on the heap writes new heap pages, a fault apiece, where a mapping's come a run
// at a time from huge pages.
inline constexpr std::size_t kBlockMapFrom = std::size_t{16} << 10;
void* take_block(std::size_t bytes);
void give_block(void* block, std::size_t bytes) noexcept;

}  // namespace detail

// The allocator of a PageVector.
template <typename T>
struct PageAllocator {
  static_assert(alignof(T) <= alignof(std::max_align_t), "a mapped block is aligned for any plain value");
  using value_type = T;

  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::take_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::give_block(p, n * sizeof(T)); }
  friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }
};

// A vector for a long list a reader builds and throws away (a stroke per entry of a long series, a run of
// MACD bars): past PageList's bound its block is a mapping, kept for the next such list when let go of,
// so that building the list again fills pages it already had.
template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

template <typename T>
class PageList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "a mapping moves its values as bytes");

 public:
  // Blocks from this many bytes on are mappings.
  static constexpr std::size_t kMapFrom = detail::kBlockMapFrom;
  // How far a mapping grows at a time: it doubles up to this, then grows by this or an eighth of what it
  // holds, whichever is more.
  static constexpr std::size_t kMapStep = std::size_t{1} << 20;

  PageList() = default;
  PageList(const PageList& other) {
    if (other.size_ == 0) return;
    allocate(other.size_, false);
    touch(other.size_);
    std::uninitialized_copy_n(other.data_, other.size_, data_);
    size_ = other.size_;
  }
  PageList(PageList&& other) noexcept
      : data_(other.data_),
        size_(other.size_),
        limit_(other.limit_),
        capacity_(other.capacity_),
        mapped_(other.mapped_),
        touched_(other.touched_) {
    other.data_ = nullptr;
    other.size_ = other.limit_ = other.capacity_ = other.mapped_ = other.touched_ = 0;
  }
  PageList& operator=(const PageList& other) {
    if (this != &other) *this = PageList(other);
    return *this;
  }
  PageList& operator=(PageList&& other) noexcept {
    if (this != &other) {
      release();
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(limit_, other.limit_);
      std::swap(capacity_, other.capacity_);
      std::swap(mapped_, other.mapped_);
      std::swap(touched_, other.touched_);
    }
    return *this;
  }
  ~PageList() { release(); }

  std::span<const T> view() const { return {data_, size_}; }
  const T* data() const { return data_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // The values, to be written in place (by a caller that knows the list's size).
  T* data_for_overwrite() { return data_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& back() const { return data_[size_ - 1]; }
  T& back() { return data_[size_ - 1]; }
  void push_back(const T& value) {
    if (size_ == limit_) grow(size_ + 1);
    data_[size_++] = value;
  }
  // Whether push_back_for_overwrite may be called: the room for the next value is ready to be written.
  bool has_room() const { return size_ < limit_; }
  // Appends a value for the caller to write (has_room() was true).
  T& push_back_for_overwrite() { return data_[size_++]; }
  // Appends copies of `items` (not values of this list), growing as push_back does.
  void append(std::span<const T> items) {
    write_ahead(items);
    size_ += items.size();
  }
  // Copies `items` (not values of this list) into the room past the list's end, growing as append does,
  // without adding them: push_back_written adds them one at a time, in order, without a copy or a test of
  // room each. A value written ahead is only bytes of the room until it is added.
  void write_ahead(std::span<const T> items) {
    if (size_ + items.size() > limit_) grow(size_ + items.size());
    std::copy(items.begin(), items.end(), data_ + size_);
  }
  // Adds the value write_ahead wrote next (the caller knows it wrote one); answers its position.
  std::size_t push_back_written() { return size_++; }
  // How many push_back_for_overwrite may add in a row: the room whose pages are there.
  std::size_t room() const { return limit_ - size_; }
  void pop_back() { --size_; }
  // Drops the values from `n` on (n <= size()); the room stays.
  void shrink_to(std::size_t n) { size_ = n; }
  void clear() { size_ = 0; }
  // Makes the list `n` copies of `value`.
  void assign(std::size_t n, const T& value) {
    size_ = 0;
    reserve(n);
    touch(n);
    std::fill(data_, data_ + n, value);
    size_ = n;
  }
  // Makes the list `n` values long, those past its old end left for the caller to write.
  void resize_for_overwrite(std::size_t n) {
    reserve(n);
    touch(n);
    size_ = n;
  }
  // Room for `n` values in one block of about that size, so that a list whose length is known ahead
  // takes no more than it needs.
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n, false);
  }
  // Bytes held in a mapping (zero while the block is on the heap).
  std::size_t mapped_bytes() const { return mapped_; }

 private:
  void grow(std::size_t needed) {
    if (mapped_ > 0) {
      if (needed > capacity_) {
        const std::size_t step = std::max(std::min(mapped_, kMapStep), mapped_ / 8);
        const std::size_t bytes = std::max(needed * sizeof(T), mapped_ + step);
        adopt(detail::grow_pages({data_, mapped_, touched_}, bytes));
      }
      touch(std::max(needed, (touched_ + std::max(detail::kTouchStep, touched_ / 8)) / sizeof(T)));
      return;
    }
    reallocate(std::max(needed, capacity_ == 0 ? std::size_t{16} : capacity_ * 2), true);
  }

  // Has the kernel give the pages of the first `n` values (at most the room) that a fresh mapping lacks,
  // and lets push_back write that far without asking again.
  void touch(std::size_t n) {
    if (mapped_ == 0) return;
    detail::Pages pages{data_, mapped_, touched_};
    detail::touch_pages(pages, std::min(n, capacity_) * sizeof(T));
    touched_ = pages.touched;
    limit_ = std::min(capacity_, touched_ / sizeof(T));
  }

  // Moves the values into a block for `count` values (heap or mapping by its size).
  void reallocate(std::size_t count, bool growing) {
    if (mapped_ > 0) {
      adopt(detail::grow_pages({data_, mapped_, touched_}, count * sizeof(T)));
      return;
    }
    T* old = data_;
    const std::size_t size = size_;
    allocate(count, growing);
    touch(std::max(size, std::min(capacity_, (size * sizeof(T) + detail::kTouchStep) / sizeof(T))));
    std::uninitialized_copy_n(old, size, data_);
    ::operator delete(old);
    size_ = size;
  }

  // Takes a fresh block for `count` values (at least one); the values are not kept.
  void allocate(std::size_t count, bool growing) {
    count = std::max<std::size_t>(count, 1);
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kMapFrom) {
      data_ = static_cast<T*>(::operator new(bytes));
      limit_ = capacity_ = count;
      mapped_ = touched_ = 0;
      return;
    }
    adopt(detail::take_pages(bytes, growing));
  }

  void adopt(detail::Pages pages) {
    data_ = static_cast<T*>(pages.data);
    capacity_ = pages.bytes / sizeof(T);
    mapped_ = pages.bytes;
    touched_ = pages.touched;
    limit_ = std::min(capacity_, touched_ / sizeof(T));
  }

  void release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_ > 0) {
      detail::give_pages({data_, mapped_, touched_});
    } else {
      ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = limit_ = capacity_ = mapped_ = touched_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t limit_ = 0;  // push_back writes up to here without a call: the room whose pages are there
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;
  std::size_t touched_ = 0;  // bytes from the block's start whose pages are there (a mapping's)
};

}  // namespace aldergrim
