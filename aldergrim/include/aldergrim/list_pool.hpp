// Lists of plain values kept one after another in chunks that never move, so that a span of a list stays
// valid while the list is kept. Lists are taken and given back in stack order: `mark()` before taking,
// `roll_back(mark)` to give back everything taken since. Room given back is taken again by the next list,
// so a pool whose lists come and go at its end stops allocating once it has grown.
//
// Copies of a pool share its chunks: a copy sees the same lists without copying them, and neither side
// writes into a chunk another pool still holds (it moves on to a chunk of its own instead), so each copy
// stays a snapshot that the other's later lists leave alone. Moves hand the chunks over. A pool is used by
// one thread at a time; copies of it may live on other threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "aldergrim/page_list.hpp"

namespace aldergrim {

template <typename T>
class ListPool {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "a chunk's values are plain bytes");

 public:
  // Chunks start small (an Analyzer of a few hundred bars keeps a few hundred values) and double up to
  // kMaxChunk values; a list longer than that gets a chunk of its own, rounded up to a power of two so
  // that a long list taken again a little longer each time (a stroke that keeps extending) seldom needs a
  // new one.
  static constexpr std::size_t kFirstChunk = 64;
  static constexpr std::size_t kMaxChunk = 8192;

  struct Mark {
    std::size_t chunk = 0;
    std::size_t used = 0;
  };

  Mark mark() const { return {chunk_, used_}; }
  // Gives back every list taken since `mark` was taken (at this pool's top, not since rolled back over).
  void roll_back(const Mark& mark) {
    chunk_ = mark.chunk;
    used_ = mark.used;
  }

  // Bytes of the chunks held in mappings rather than on the heap, for memory accounting.
  std::size_t mapped_bytes() const {
    std::size_t bytes = 0;
    for (const Chunk& c : chunks_) {
      if (c.capacity * sizeof(T) >= PageList<T>::kMapFrom) bytes += detail::page_rounded(c.capacity * sizeof(T));
    }
    return bytes;
  }

  // A copy of `items` at the pool's top.
  std::span<const T> add(std::span<const T> items) {
    if (items.empty()) return {};
    T* room = take(items.size());
    std::copy(items.begin(), items.end(), room);
    return {room, items.size()};
  }

  // Room for a list of `n` values at the pool's top, for the caller to write before anything else is
  // taken from the pool.
  std::span<T> add_for_overwrite(std::size_t n) {
    if (n == 0) return {};
    return {take(n), n};
  }

  // The list `top`, the last one taken and not given back, cut to its first `keep` values and followed by
  // `more`. It is rewritten where it lies when its chunk is this pool's alone and has the room (no copy
  // holds those values then); otherwise the result is a new list at the top, `top` left as it was (its
  // room is given back with it by the roll_back that gives back the new list).
  std::span<const T> regrow_top(std::span<const T> top, std::size_t keep, std::span<const T> more) {
    const std::span<T> list = regrow_top_for_overwrite(top, keep, more.size());
    std::copy(more.begin(), more.end(), list.begin() + static_cast<std::ptrdiff_t>(keep));
    return list;
  }

  // regrow_top with room for `n` values after the first `keep`, for the caller to write before anything
  // else is taken from the pool (a caller that knows the count writes them straight into the list).
  std::span<T> regrow_top_for_overwrite(std::span<const T> top, std::size_t keep, std::size_t n) {
    const std::size_t size = keep + n;
    if (size == 0) return {};
    // The chunk's room and position are read into locals first: the test that no copy holds the chunk
    // orders the memory accesses after it, which would otherwise read them again.
    const std::size_t used = used_;
    if (!chunks_.empty() && !top.empty() && top.size() <= used) {
      const Chunk& c = chunks_[chunk_];
      const std::size_t from = used - top.size();
      T* const base = c.items.get() + from;
      if (base == top.data() && from + size <= c.capacity && writable(c)) {
        used_ = from + size;
        return {base, size};
      }
    }
    T* room = take(size);
    std::copy(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(keep), room);
    return {room, size};
  }

 private:
  struct Chunk {
    std::shared_ptr<T[]> items;
    std::size_t capacity = 0;
  };

  // Whether this pool alone holds `c`, so that writing into its free room is seen by nobody else.
  static bool writable(const Chunk& c) {
    if (c.items.use_count() != 1) return false;
    // Pairs with the release of the last other holder letting go, whose reads come before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }

  // Room for `capacity` values; a large chunk is a mapping (see PageList), given back when its last
  // holder lets go.
  static std::shared_ptr<T[]> new_chunk(std::size_t capacity) {
    const std::size_t bytes = capacity * sizeof(T);
    if (bytes < PageList<T>::kMapFrom) return std::make_shared_for_overwrite<T[]>(capacity);
    detail::Pages pages = detail::take_pages(bytes, false);
    detail::touch_pages(pages, bytes);  // a chunk is filled from its front, most of it in the same analysis
    try {
      return std::shared_ptr<T[]>(static_cast<T*>(pages.data), [pages](T*) { detail::give_pages(pages); });
    } catch (...) {
      detail::give_pages(pages);
      throw;
    }
  }

  // Room for n values at the top: most lists fit in the current chunk; moving on to the next is kept
  // out of line.
  // The chunk's room and position are read into locals before the test that no copy holds it (see
  // regrow_top_for_overwrite).
  T* take(std::size_t n) {
    if (!chunks_.empty()) {
      const Chunk& c = chunks_[chunk_];
      const std::size_t used = used_;
      T* const items = c.items.get();
      if (used + n <= c.capacity && writable(c)) {
        used_ = used + n;
        return items + used;
      }
    }
    move_on(n);
    T* room = chunks_[chunk_].items.get() + used_;
    used_ += n;
    return room;
  }

  // Makes the next chunk, with room for at least n values that this pool alone holds, the current one.
  [[gnu::noinline]] void move_on(std::size_t n) {
    const std::size_t next = chunks_.empty() ? 0 : chunk_ + 1;
    if (next >= chunks_.size() || chunks_[next].capacity < n || !writable(chunks_[next])) {
      const std::size_t grown = chunks_.empty() ? kFirstChunk : std::min(kMaxChunk, 2 * chunks_[chunk_].capacity);
      const std::size_t capacity = n > grown ? std::bit_ceil(n) : grown;
      Chunk fresh{new_chunk(capacity), capacity};
      if (next < chunks_.size()) {
        chunks_[next] = std::move(fresh);
      } else {
        chunks_.push_back(std::move(fresh));
      }
    }
    chunk_ = next;
    used_ = 0;
  }

  std::vector<Chunk> chunks_;
  std::size_t chunk_ = 0;
  std::size_t used_ = 0;
};

}  // namespace aldergrim
