// The mappings behind the engine's long lists, and the few kept between one list and the next.
//
// Every page a fresh mapping touches costs a trip into the kernel (a few microseconds here, more than the
// work an analysis does with the page), and an analysis of 20,000 bars fills a few megabytes. A mapping
// let go of is therefore kept, pages and all, for the next long list: an analyser thrown away and built
// again (a chart, a replay, a scan over many securities) fills the pages the last one had. At most
// kKeptCount mappings and kKeptBytes in all are kept, so an idle process holds a bounded amount (an
// analysis of 20,000 bars lets go of about 5.4 MiB in 25 mappings, its lists and the rooms they outgrew,
// one of 200,000 bars about 42 MiB in 68; with every place taken, the smallest kept mapping goes first).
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
// elsewhere is copied to fresh room at the end, with room for two doublings more up to a megabyte (its
// old room is kept for the next list), and one of kCopyBelow or more is moved by the kernel without
// copying, as a long list always was.
//
// A fresh mapping's pages are asked of the kernel a run at a time, just before the list writes them
// (touch_pages): one call that fills a run costs little over half of what a fault per page does here.
// Once a region's huge-page extent has all its pages, the lists cut from it after that ask nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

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
// The most room a list copied to fresh room is given beyond what it asked.
constexpr std::size_t kMovedRoom = std::size_t{1} << 20;

// The kept mappings' lock: held for a few stores at a time (and for the calls that set up a region, once
// per 64 MiB), so a thread that finds it held yields until it is let go. Unlike a pthread mutex it needs
// no call into the C library, whose first call of each entry in a process costs a symbol lookup through
// every library the program loaded.
class KeptLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct Kept {
  KeptLock lock;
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

// Set before the program starts: no first-use guard to take.
constinit Kept kept_pages;

Kept& kept() {
  return kept_pages;
}

void* map_anonymous(std::size_t bytes, int flags = 0) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// The huge-page extents of the current region known to have every page: a touch that lies wholly in
// them needs no call to the kernel. A list's first touch in an extent has the kernel fill it (one huge
// page when the kernel has one to give), and one look at the extent's pages then tells whether all are
// there; after that the lists cut from the extent, several dozen in an analysis of 20,000 bars, touch
// their pages without a call. An extent filled with small pages instead is looked at once and then left
// to the calls as before.
class WholeExtents {
 public:
  static constexpr std::size_t kCount = kRegionBytes / kHugePage;
  static_assert(kCount <= 64, "one bit an extent");

  void start_region(char* start) noexcept {
    whole_.store(0, std::memory_order_relaxed);
    looked_.store(0, std::memory_order_relaxed);
    region_.store(start, std::memory_order_release);
  }

  // Whether [from, to) lies in extents of the current region whose pages are all there.
  bool covers(const char* from, const char* to) const noexcept {
    std::uint64_t mask = 0;
    if (!extents(from, to, mask)) return false;
    return (whole_.load(std::memory_order_acquire) & mask) == mask;
  }

  // After [from, to) was filled: looks once at each extent of the current region it reaches.
  void note_filled(const char* from, const char* to) noexcept {
    std::uint64_t mask = 0;
    if (!extents(from, to, mask)) return;
    const char* region = region_.load(std::memory_order_acquire);
    for (std::size_t e = 0; e < kCount; ++e) {
      const std::uint64_t bit = std::uint64_t{1} << e;
      if ((mask & bit) == 0 || (looked_.fetch_or(bit, std::memory_order_relaxed) & bit) != 0) continue;
      if (all_resident(region + e * kHugePage)) whole_.fetch_or(bit, std::memory_order_release);
    }
  }

 private:
  // The bits of the extents [from, to) reaches, when it lies in the current region.
  bool extents(const char* from, const char* to, std::uint64_t& mask) const noexcept {
    const char* region = region_.load(std::memory_order_acquire);
    if (region == nullptr || from < region || to > region + kRegionBytes || from >= to) return false;
    const std::size_t first = static_cast<std::size_t>(from - region) / kHugePage;
    const std::size_t last = static_cast<std::size_t>(to - 1 - region) / kHugePage;
    for (std::size_t e = first; e <= last; ++e) mask |= std::uint64_t{1} << e;
    return true;
  }

  static bool all_resident(const char* extent) noexcept {
    static constexpr std::size_t kSmallPage = 4096;  // mincore reports per base page, at most this many
    std::array<unsigned char, kHugePage / kSmallPage> resident{};
    const std::size_t page = page_rounded(1);
    const std::size_t pages = kHugePage / page;
    if (pages > resident.size() || ::mincore(const_cast<char*>(extent), kHugePage, resident.data()) != 0) {
      return false;
    }
    for (std::size_t i = 0; i < pages; ++i) {
      if ((resident[i] & 1) == 0) return false;
    }
    return true;
  }

  std::atomic<const char*> region_{nullptr};
  std::atomic<std::uint64_t> whole_{0};
  std::atomic<std::uint64_t> looked_{0};
};

constinit WholeExtents whole_extents;

// Makes a fresh region of kRegionBytes on a huge-page boundary the current one (Kept's lock held). A
// kernel without huge pages, or with them turned off, gives small ones all the same.
void new_region(Kept& k) {
  // The room before the boundary and after the region stays mapped: address room only, never written.
  char* raw = static_cast<char*>(map_anonymous(kRegionBytes + kHugePage, MAP_NORESERVE));
  char* start = raw + (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
#ifdef MADV_HUGEPAGE
  ::madvise(start, kRegionBytes, MADV_HUGEPAGE);
#endif
  whole_extents.start_region(start);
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
#if defined(__x86_64__)
  constexpr std::size_t page = 4096;  // the only base page size x86-64 has
#else
  // Asked once (threads that race both ask and agree); a plain word rather than a guarded static.
  static constinit std::atomic<std::size_t> page_size{0};
  std::size_t page = page_size.load(std::memory_order_relaxed);
  if (page == 0) {
    page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    page_size.store(page, std::memory_order_relaxed);
  }
#endif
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
    // A list writes only pages it had touched, so those hold all it has. A list moved to fresh room gets
    // room for two more doublings beyond what it asked, up to kMovedRoom (address only: its pages come as
    // it writes), so that a list growing beside others is copied every third doubling instead of at every
    // one, and the room it moves into last is not much larger than it grows.
    Pages moved = take_kept(bytes, false);
    if (moved.data == nullptr) moved = map_fresh(std::max(bytes, std::min(4 * bytes, kMovedRoom)));
    if (keep) {
      touch_pages(moved, pages.touched);
      // memmove, as the lists' own copies call it: one C library entry fewer to look up in a process.
      std::memmove(moved.data, pages.data, pages.touched);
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
  char* from = static_cast<char*>(pages.data) + pages.touched;
  char* to = static_cast<char*>(pages.data) + bytes;
  if (!whole_extents.covers(from, to)) {
    // A kernel without it, or short of memory, says no: the pages then come one fault at a time on first
    // write, as they would have anyway.
    if (::madvise(from, bytes - pages.touched, MADV_POPULATE_WRITE) == 0) whole_extents.note_filled(from, to);
  }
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
