#include "presentation/slab_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

struct SlabPool::Slab {
    Slab* prev;
    Slab* next;
    void* free;          // objects given back, linked through their first bytes
    std::byte* unused;   // objects never handed out start here
    std::size_t count;   // objects handed out and not given back
};

namespace {

// Room for the header (five pointer-sized fields), kept aligned for any object.
constexpr std::size_t HEADER_BYTES = (sizeof(void*) * 5 + alignof(std::max_align_t) - 1) / alignof(std::max_align_t)
    * alignof(std::max_align_t);

}  // namespace

SlabPool::SlabPool(std::size_t object_size, std::size_t alignment)
    // A given-back object holds the link to the next one, so it is at least a pointer.
    : object_size_((std::max(object_size, sizeof(void*)) + alignment - 1) / alignment * alignment),
      per_slab_((SLAB_BYTES - HEADER_BYTES) / object_size_)
{
}

SlabPool::~SlabPool()
{
    // Objects still alive at exit keep their slabs; only spare ones go.
    release_spare();
}

SlabPool::Slab* SlabPool::slab_of(void* object)
{
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(object) & ~(SLAB_BYTES - 1));
}

void SlabPool::unlink(Slab*& list, Slab* slab)
{
    if (slab->prev)
        slab->prev->next = slab->next;
    else
        list = slab->next;
    if (slab->next)
        slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
}

void SlabPool::push(Slab*& list, Slab* slab)
{
    slab->prev = nullptr;
    slab->next = list;
    if (list)
        list->prev = slab;
    list = slab;
}

SlabPool::Slab* SlabPool::new_slab()
{
    static_assert(sizeof(Slab) <= HEADER_BYTES, "the objects would overlap the slab's header");
    // Twice the size, then the ends trimmed: mmap aligns to pages, not to slabs.
    void* mapped = mmap(nullptr, 2 * SLAB_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + SLAB_BYTES - 1) & ~(SLAB_BYTES - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = start + 2 * SLAB_BYTES - (aligned + SLAB_BYTES); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + SLAB_BYTES), tail);
    // Where the system offers huge pages on request, one fault maps the whole slab.
    madvise(reinterpret_cast<void*>(aligned), SLAB_BYTES, MADV_HUGEPAGE);
    auto* slab = new (reinterpret_cast<void*>(aligned)) Slab{nullptr, nullptr, nullptr, nullptr, 0};
    slab->unused = reinterpret_cast<std::byte*>(aligned) + HEADER_BYTES;
    return slab;
}

void* SlabPool::take()
{
    if (!partial_) {
        Slab* slab = empty_;
        if (slab) {
            unlink(empty_, slab);
            --spare_;
        } else {
            slab = new_slab();
        }
        ++in_use_;
        push(partial_, slab);
    }
    Slab* slab = partial_;
    void* object;
    if (slab->free) {
        object = slab->free;
        slab->free = *static_cast<void**>(object);
    } else {
        object = slab->unused;
        slab->unused += object_size_;
    }
    if (++slab->count == per_slab_) {
        unlink(partial_, slab);
        push(full_, slab);
    }
    return object;
}

void SlabPool::give_back(void* object)
{
    Slab* slab = slab_of(object);
    *static_cast<void**>(object) = slab->free;
    slab->free = object;
    if (slab->count-- == per_slab_) {
        unlink(full_, slab);
        push(partial_, slab);
    }
    if (slab->count == 0) {
        unlink(partial_, slab);
        // Back to a clean slab: later objects are cut in address order again.
        slab->free = nullptr;
        slab->unused = reinterpret_cast<std::byte*>(slab) + HEADER_BYTES;
        --in_use_;
        ++spare_;
        push(empty_, slab);
    }
}

void SlabPool::release_spare()
{
    while (Slab* slab = empty_) {
        unlink(empty_, slab);
        munmap(slab, SLAB_BYTES);
    }
    spare_ = 0;
}
