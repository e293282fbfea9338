#pragma once
// Node storage: nodes live in fixed-size chunks (stable addresses, 32 bytes each) and are
// found by id through an open-addressing hash of 32-bit chunk indices. While the ids come in
// ascending order, as in every sorted extract, no hash is kept: the nodes themselves are in
// id order and are found by a search over every 64th id. The first id out of order (or a
// reserve, a reindex or a retain) builds the hash.
#include "network/record_pool.h"
#include "network/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Sizes the index for `count` nodes in all, so filling it needs no rehash.
    void reserve(size_t count);
    // Starts fetching the index slot of `id`; lookups run into cache misses otherwise.
    void prefetch(int64_t id) const {
        if (ascending_ || !slotCount_)
            return;
        const uint32_t *slot = &slots_[slotFor(id)];
        __builtin_prefetch(slot);
        // The compiler counts a prefetch as free of effects and drops it, with the loop that
        // computes its address, where nothing else uses that address; this keeps both.
        asm volatile("" : : "r"(slot));
    }
    // Changes the id of a node that was made with id -1 (program-made nodes).
    void reindex(KOO *node, int64_t newId);

    // Keeps the nodes whose index (insertion order) `keep` marks and drops the rest, keeping
    // their order. Before any record moves, `remap` is called with the new place of a node
    // (null for a dropped one), to update every pointer held to the nodes.
    using Forward = std::function<KOO *(const KOO *)>;
    void retain(const std::vector<bool> &keep, const std::function<void(const Forward &)> &remap);
    // The insertion index of a node of this store.
    size_t indexOf(const KOO *node) const;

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
    static constexpr int kSparseBits = 6;
    static constexpr size_t kNone = ~size_t(0);
    // Index of the node with this id in ascending mode, or kNone.
    size_t searchAscending(int64_t id) const;
    // Ends ascending mode: builds the hash over the nodes so far.
    void buildIndex(size_t forCount);
    KOO *append(int64_t id);
    size_t slotFor(int64_t id) const {
        return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void insertIndex(uint32_t index, int64_t id);
    void rehash(size_t newSize);

    std::vector<RecordBlock<KOO>> chunks_;
    // chunk start addresses, sorted, with their chunk numbers (built by indexOf on demand)
    mutable std::vector<std::pair<const KOO *, size_t>> chunkOrder_;
    size_t count_ = 0;
    // node index + 1; 0 marks an empty slot. Huge-page blocks: the index is filled at random.
    RecordBlock<uint32_t> slots_;
    size_t slotCount_ = 0;
    int shift_ = 64;
    int64_t minId_ = std::numeric_limits<int64_t>::max();
    bool ascending_ = true;       // ids so far ascending, no hash kept
    int64_t lastId_ = 0;          // of the last node added
    size_t hint_ = 0;             // index of the last node found (ascending mode)
    std::vector<int64_t> sparse_; // ascending mode: the id of every 64th node
};
