// The mappings behind the engine's long lists, and the few kept between one list and the next.
//
// Every page a fresh mapping touches costs a trip into the kernel (a few microseconds here, more than the
// work an analysis does with the page), and an analysis of 20,000 bars fills a few megabytes. A mapping
// let go of is therefore kept, pages and all, for the next long list: an analyser thrown away and built
// again (a chart, a replay, a scan over many securities) fills the pages the last one had. At most
// kKeptCount mappings and kKeptBytes in all are kept, so an idle process holds a bounded amount (an
// analysis of 20,000 bars lets go of about 7 MiB in 32 mappings, its lists and the rooms they outgrew,
// one of 200,000 bars about 43 MiB in 77; with every place taken, the smallest kept mapping goes first).
// The kept pages stay resident: handing them to the kernel as free-on-pressure made taking them back cost
// more system time than it saved. A list of a known length takes the smallest kept mapping that holds it,
// cut to its size when much larger (the rest stays kept), so the lists of one analysis find the pages of
// the last one's whatever order they come in.
//
// Fresh room is cut, one list after another, from regions of kRegionBytes on huge-page boundaries that
// the kernel is asked to back with huge pages: the first analysis in a process fills a few huge pages
// (one fault and one clearing each, about a fifth of the cost of the same bytes in small pages here)
// instead of a fault per small page. The lists share those pages, so a process holds at most one partly
// filled huge page more than it uses. A list growing at the region's end grows in place; a short one
// elsewhere is copied to fresh room at the end (its old room is kept for the next list), and one of
// kCopyBelow or more is moved by the kernel without copying, as a long list always was.
//
// A fresh mapping's pages are asked of the kernel a run at a time, just before the list writes them
// (touch_pages): one call that fills a run costs little over half of what a fault per page does here.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "aldergrim/page_list.hpp"

namespace aldergrim::detail {
namespace {

constexpr std::size_t kKeptCount = 64;
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Address room only: a region's pages come when written. Lists longer than a quarter of it are mappings
// of their own.
constexpr std::size_t kRegionBytes = std::size_t{64} << 20;
constexpr std::size_t kCopyBelow = std::size_t{2} << 20;

struct Kept {
  std::mutex lock;
  std::array<Pages, kKeptCount> pages{};
  std::size_t count = 0;
  std::size_t bytes = 0;
  // The current region's room not yet handed out.
  char* next = nullptr;
  char* end = nullptr;

  Pages take_at(std::size_t i) {
    const Pages p = pages[i];
    pages[i] = pages[--count];
    bytes -= p.bytes;
    return p;
  }
};

Kept& kept() {
  static Kept k;
  return k;
}

void* map_anonymous(std::size_t bytes, int flags = 0) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// Makes a fresh region of kRegionBytes on a huge-page boundary the current one (Kept's lock held). A
// kernel without huge pages, or with them turned off, gives small ones all the same.
void new_region(Kept& k) {
  char* raw = static_cast<char*>(map_anonymous(kRegionBytes + kHugePage, MAP_NORESERVE));
  char* start = raw + (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
  if (start > raw) ::munmap(raw, static_cast<std::size_t>(start - raw));
  const std::size_t tail = kHugePage - static_cast<std::size_t>(start - raw);
  if (tail > 0) ::munmap(start + kRegionBytes, tail);
#ifdef MADV_HUGEPAGE
  ::madvise(start, kRegionBytes, MADV_HUGEPAGE);
#endif
  k.next = start;
  k.end = start + kRegionBytes;
}

// Room no list has had: from the current region, or a mapping of its own when large.
Pages map_fresh(std::size_t bytes) {
  if (bytes <= kRegionBytes / 4) {
    Kept& k = kept();
    const std::lock_guard guard(k.lock);
    if (static_cast<std::size_t>(k.end - k.next) < bytes) new_region(k);
    void* p = k.next;
    k.next += bytes;
    return {p, bytes, 0};
  }
  return {map_anonymous(bytes), bytes, 0};
}

// A kept mapping for `bytes`, or none. A growing list takes the largest (it will fill it); a list of a
// known length the smallest that holds it, cut to its size when the rest would serve another list: the
// rest stays kept for the next taker.
Pages take_kept(std::size_t bytes, bool growing) {
  Kept& k = kept();
  const std::lock_guard guard(k.lock);
  std::size_t best = k.count;
  for (std::size_t i = 0; i < k.count; ++i) {
    const std::size_t have = k.pages[i].bytes;
    if (growing) {
      if (best == k.count || have > k.pages[best].bytes) best = i;
    } else if (have >= bytes && (best == k.count || have < k.pages[best].bytes)) {
      best = i;
    }
  }
  if (best == k.count) return Pages{};
  Pages& p = k.pages[best];
  // A rest shorter than any list's mapping would serve nobody: the taker has it.
  if (growing || p.bytes - bytes < kBlockMapFrom) return k.take_at(best);
  const Pages front{p.data, bytes, std::min(p.touched, bytes)};
  p = Pages{static_cast<char*>(p.data) + bytes, p.bytes - bytes, p.touched > bytes ? p.touched - bytes : 0};
  k.bytes -= bytes;
  return front;
}

}  // namespace

std::size_t page_rounded(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

namespace {

// grow_pages, whose contents need not stay when `keep` is false.
Pages grow(Pages pages, std::size_t bytes, bool keep) {
  bytes = page_rounded(bytes);
  if (bytes <= pages.bytes) return pages;
  {
    Kept& k = kept();
    const std::lock_guard guard(k.lock);
    if (static_cast<char*>(pages.data) + pages.bytes == k.next &&
        static_cast<std::size_t>(k.end - k.next) >= bytes - pages.bytes) {
      k.next += bytes - pages.bytes;
      return {pages.data, bytes, pages.touched};
    }
  }
  if (bytes < kCopyBelow) {
    // A list writes only pages it had touched, so those hold all it has.
    Pages moved = take_pages(bytes, false);
    if (keep) {
      touch_pages(moved, pages.touched);
      std::memcpy(moved.data, pages.data, pages.touched);
    }
    give_pages(pages);
    return moved;
  }
  void* p = ::mremap(pages.data, pages.bytes, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return {p, bytes, pages.touched};
}

}  // namespace

Pages take_pages(std::size_t bytes, bool growing) {
  bytes = page_rounded(bytes);
  const Pages p = take_kept(bytes, growing);
  if (p.data == nullptr) return map_fresh(bytes);
  if (p.bytes >= bytes) return p;
  try {
    return grow(p, bytes, false);
  } catch (const std::bad_alloc&) {
    give_pages(p);
    throw;
  }
}

Pages grow_pages(Pages pages, std::size_t bytes) {
  return grow(pages, bytes, true);
}

void touch_pages(Pages& pages, std::size_t bytes) noexcept {
  bytes = std::min(page_rounded(bytes), pages.bytes);
  if (bytes <= pages.touched) return;
#ifdef MADV_POPULATE_WRITE
  // A kernel without it, or short of memory, says no: the pages then come one fault at a time on first
  // write, as they would have anyway.
  ::madvise(static_cast<char*>(pages.data) + pages.touched, bytes - pages.touched, MADV_POPULATE_WRITE);
#endif
  pages.touched = bytes;
}

void give_pages(Pages pages) noexcept {
  if (pages.data == nullptr) return;
  {
    Kept& k = kept();
    const std::lock_guard guard(k.lock);
    if (k.count < kKeptCount && k.bytes + pages.bytes <= kKeptBytes) {
      k.pages[k.count++] = pages;
      k.bytes += pages.bytes;
      return;
    }
    // With every place taken, a mapping larger than the smallest kept one takes its place: the rooms a
    // long analysis outgrew while growing are let go of before the lists it ends with.
    if (k.count == kKeptCount) {
      std::size_t smallest = 0;
      for (std::size_t i = 1; i < k.count; ++i) {
        if (k.pages[i].bytes < k.pages[smallest].bytes) smallest = i;
      }
      const Pages out = k.pages[smallest];
      if (out.bytes < pages.bytes && k.bytes - out.bytes + pages.bytes <= kKeptBytes) {
        k.pages[smallest] = pages;
        k.bytes += pages.bytes - out.bytes;
        pages = out;
      }
    }
  }
  ::munmap(pages.data, pages.bytes);
}

void drop_kept_pages() noexcept {
  Kept& k = kept();
  const std::lock_guard guard(k.lock);
  for (std::size_t i = 0; i < k.count; ++i) ::munmap(k.pages[i].data, k.pages[i].bytes);
  k.count = 0;
  k.bytes = 0;
}

namespace {
// A mapped block starts with its mapping, so that it can be let go of whole; the values follow at an offset
// that keeps them aligned for any plain value.
constexpr std::size_t kBlockHeader =
    (sizeof(Pages) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}  // namespace

void* take_block(std::size_t bytes) {
  if (bytes < kBlockMapFrom) return ::operator new(bytes);
  // A block is written whole or nearly so (a list reserved for its length, or a vector's doubling).
  Pages pages = take_pages(bytes + kBlockHeader, false);
  touch_pages(pages, bytes + kBlockHeader);
  std::memcpy(pages.data, &pages, sizeof pages);
  return static_cast<char*>(pages.data) + kBlockHeader;
}

void give_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kBlockMapFrom) {
    ::operator delete(block);
    return;
  }
  Pages pages;
  std::memcpy(&pages, static_cast<char*>(block) - kBlockHeader, sizeof pages);
  give_pages(pages);
}

}  // namespace aldergrim::detail
