#pragma once
// Records allocated in large blocks with stable addresses; released records are reused.
// Blocks are 2 MB-aligned so the system can back them with huge pages: touching fresh
// memory page by page costs more than filling it when a large network is loaded. Records
// are constructed only when handed out, so an empty database touches no block memory.
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

constexpr std::size_t kRecordBlockAlign = std::size_t(2) << 20;

template <class T> struct RecordBlockDeleter {
    std::size_t constructed = 0; // records [0, constructed) are alive
    void operator()(T *p) const {
        std::destroy_n(p, constructed);
        ::operator delete(static_cast<void *>(p), std::align_val_t(kRecordBlockAlign));
    }
};
template <class T> using RecordBlock = std::unique_ptr<T[], RecordBlockDeleter<T>>;

// Raw room for `count` records; construct them in order with construct_next.
template <class T> RecordBlock<T> make_record_block(std::size_t count) {
    T *p = static_cast<T *>(::operator new(count * sizeof(T), std::align_val_t(kRecordBlockAlign)));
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
