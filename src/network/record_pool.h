#pragma once
// Records allocated in large blocks with stable addresses; released records are reused.
// Blocks are 2 MB-aligned so the system can back them with huge pages: touching fresh
// memory page by page costs more than filling it when a large network is loaded.
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

constexpr std::size_t kRecordBlockAlign = std::size_t(2) << 20;

template <class T> struct RecordBlockDeleter {
    std::size_t count = 0;
    void operator()(T *p) const {
        std::destroy_n(p, count);
        ::operator delete(static_cast<void *>(p), std::align_val_t(kRecordBlockAlign));
    }
};
template <class T> using RecordBlock = std::unique_ptr<T[], RecordBlockDeleter<T>>;

template <class T> RecordBlock<T> make_record_block(std::size_t count) {
    T *p = static_cast<T *>(::operator new(count * sizeof(T), std::align_val_t(kRecordBlockAlign)));
    std::uninitialized_value_construct_n(p, count);
    return RecordBlock<T>(p, RecordBlockDeleter<T>{count});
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
        if (used_ == kBlockSize || blocks_.empty()) {
            blocks_.push_back(make_record_block<T>(kBlockSize));
            used_ = 0;
        }
        return &blocks_.back()[used_++];
    }
    void release(T *t) {
        *t = T{};
        free_.push_back(t);
    }

private:
    std::vector<RecordBlock<T>> blocks_;
    std::size_t used_ = 0;
    std::vector<T *> free_;
};
