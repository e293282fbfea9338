#pragma once
// Records allocated in large blocks with stable addresses; released records are reused.
// Blocks are 2 MB-aligned so the system can back them with huge pages: touching fresh
// memory page by page costs more than filling it when a large network is loaded. Records
// are constructed only when handed out, so an empty database touches no block memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

constexpr std::size_t kRecordBlockAlign = std::size_t(2) << 20;

template <class T> struct RecordBlockDeleter {
    std::size_t constructed = 0; // records [0, constructed) are alive
    void operator()(T *p) const {
        std::destroy_n(p, constructed);
        ::operator delete(static_cast<void *>(p), std::align_val_t(kRecordBlockAlign));
    }
};
template <class T> using RecordBlock = std::unique_ptr<T[], RecordBlockDeleter<T>>;

// Asks for huge pages where the system gives them only on request: one fault per 2 MB
// instead of one per 4 kB dominates the cost of loading a large network.
inline void advise_huge_pages([[maybe_unused]] void *p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t whole = bytes & ~(kRecordBlockAlign - 1);
    if (whole && (reinterpret_cast<std::uintptr_t>(p) & (kRecordBlockAlign - 1)) == 0)
        madvise(p, whole, MADV_HUGEPAGE);
#endif
}

// Raw room for `count` records; construct them in order with construct_next.
template <class T> RecordBlock<T> make_record_block(std::size_t count) {
    std::size_t bytes = count * sizeof(T);
    if (bytes >= kRecordBlockAlign / 2) // whole huge pages; a record size rarely divides 2 MB
        bytes = (bytes + kRecordBlockAlign - 1) & ~(kRecordBlockAlign - 1);
    T *p = static_cast<T *>(::operator new(bytes, std::align_val_t(kRecordBlockAlign)));
    advise_huge_pages(p, bytes);
    return RecordBlock<T>(p, RecordBlockDeleter<T>{0});
}

template <class T, class... Args> T *construct_next(RecordBlock<T> &block, Args &&...args) {
    T *t = new (block.get() + block.get_deleter().constructed) T(std::forward<Args>(args)...);
    ++block.get_deleter().constructed;
    return t;
}

template <class T> class RecordPool {
public:
    static constexpr std::size_t kBlockSize = kRecordBlockAlign / sizeof(T);

    T *create() {
        if (!free_.empty()) {
            T *t = free_.back();
            free_.pop_back();
            *t = T{};
            return t;
        }
        if (blocks_.empty() || blocks_.back().get_deleter().constructed == kBlockSize)
            blocks_.push_back(make_record_block<T>(kBlockSize));
        return construct_next(blocks_.back());
    }
    void release(T *t) {
        *t = T{};
        free_.push_back(t);
    }

private:
    std::vector<RecordBlock<T>> blocks_;
    std::vector<T *> free_;
};
