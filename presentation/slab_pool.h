#pragma once

#include <cstddef>

// Memory for many objects of one size, cut from large slabs. A big list makes and frees
// millions of cells; the general allocator's bookkeeping and the page faults of its small
// blocks cost a large share of a refresh. A slab is aligned to its own size, so an
// object's slab is found from its address. A slab that no longer holds any object is
// kept for the next list (a list is mostly followed by one of about its size) until
// release_spare() hands such slabs back to the system.
//
// Not thread-safe: the cells it serves are made and deleted by the GUI thread alone.
class SlabPool {
public:
    // Objects of object_size bytes, each at a multiple of alignment (a power of two).
    explicit SlabPool(std::size_t object_size, std::size_t alignment = alignof(std::max_align_t));
    ~SlabPool();
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;

    void* take();
    void give_back(void* object);
    // Returns every slab that holds no object to the system.
    void release_spare();

    std::size_t objects_per_slab() const { return per_slab_; }
    std::size_t slabs_in_use() const { return in_use_; }
    std::size_t spare_slabs() const { return spare_; }

    static constexpr std::size_t SLAB_BYTES = std::size_t{2} << 20;  // one huge page

private:
    struct Slab;
    Slab* new_slab();
    static Slab* slab_of(void* object);
    void unlink(Slab*& list, Slab* slab);
    void push(Slab*& list, Slab* slab);

    std::size_t object_size_;
    std::size_t per_slab_;
    Slab* partial_ = nullptr;  // slabs with room, objects among them
    Slab* full_ = nullptr;
    Slab* empty_ = nullptr;    // spare slabs
    std::size_t in_use_ = 0;
    std::size_t spare_ = 0;
};
