#pragma once
// Node storage: nodes live in fixed-size chunks (stable addresses, 32 bytes each) and are
// found by id through an open-addressing hash of 32-bit chunk indices.
#include "network/record_pool.h"
#include "network/records.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class NodeStore {
public:
    NodeStore() = default;
    NodeStore(const NodeStore &) = delete;
    NodeStore &operator=(const NodeStore &) = delete;

    KOO *find(int64_t id) const;
    // Returns the node with this id, inserting a fresh one when absent.
    KOO *findOrAdd(int64_t id, bool *added = nullptr);
    // Changes the id of a node that was made with id -1 (program-made nodes).
    void reindex(KOO *node, int64_t newId);

    size_t size() const { return count_; }
    int64_t minId() const { return count_ ? minId_ : 0; }
    size_t memoryBytes() const;

    // Visits every node once, in insertion order.
    template <class F> void forEach(F &&f) const {
        for (size_t i = 0; i < count_; ++i)
            f(at(i));
    }

private:
    static constexpr int kChunkBits = 16; // 2 MB of nodes per chunk
    static constexpr size_t kChunkSize = size_t(1) << kChunkBits;

    KOO *at(size_t index) const { return &chunks_[index >> kChunkBits][index & (kChunkSize - 1)]; }
    size_t slotFor(int64_t id) const {
        return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void insertIndex(uint32_t index, int64_t id);
    void grow();

    std::vector<RecordBlock<KOO>> chunks_;
    size_t count_ = 0;
    std::vector<uint32_t> slots_; // node index + 1; 0 marks an empty slot
    int shift_ = 64;
    int64_t minId_ = std::numeric_limits<int64_t>::max();
};
