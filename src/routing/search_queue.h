#pragma once
// Priority queues of the route search, lowest key first, without decrease-key (a label that
// gets a better cost is pushed again; the search drops the stale item when it comes out).
// The radix heap needs keys that never fall below the last one taken out, which holds for a
// label-setting search with costs of zero or more; the d-ary heaps take any keys.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

// Besides the label, an item carries where the label's arcs are, so that taking it out
// reads no index first.
struct NodeQueueItem {
    float key;
    uint32_t label;
    uint32_t first, count;
};
struct EdgeQueueItem {
    float key;
    uint32_t label;
    uint32_t block;
};

// A heap with D children per node in one array.
template <class ItemType, int D> class DaryHeap {
public:
    using Item = ItemType;
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    void clear() { items_.clear(); }
    void push(const Item &item) {
        size_t i = items_.size();
        items_.push_back(item);
        while (i > 0) {
            const size_t parent = (i - 1) / D;
            if (!(item.key < items_[parent].key))
                break;
            items_[i] = items_[parent];
            i = parent;
        }
        items_[i] = item;
    }
    Item pop() {
        const Item top = items_.front();
        const Item last = items_.back();
        items_.pop_back();
        const size_t n = items_.size();
        if (n == 0)
            return top;
        size_t i = 0;
        for (;;) {
            const size_t first = i * D + 1;
            if (first >= n)
                break;
            size_t best = first;
            const size_t end = std::min(first + D, n);
            for (size_t c = first + 1; c < end; ++c)
                if (items_[c].key < items_[best].key)
                    best = c;
            if (!(items_[best].key < last.key))
                break;
            items_[i] = items_[best];
            i = best;
        }
        items_[i] = last;
        return top;
    }

private:
    std::vector<Item> items_;
};

// Radix heap on the bit patterns of non-negative floats, which order like the floats. A key
// below the last one taken out (the search takes one item ahead and may then push a lower
// key) waits in a small heap of its own, which comes first.
template <class ItemType> class RadixHeap {
public:
    using Item = ItemType;
    bool empty() const { return size_ == 0 && below_.empty(); }
    size_t size() const { return size_ + below_.size(); }
    void clear() {
        for (auto &b : buckets_)
            b.clear();
        below_.clear();
        size_ = 0;
        last_ = 0;
    }
    void push(const Item &item) {
        const uint32_t key = bits(item.key);
        if (key < last_) {
            below_.push(item);
            return;
        }
        buckets_[bucketOf(key)].push_back(item);
        ++size_;
    }
    Item pop() {
        if (!below_.empty())
            return below_.pop();
        if (buckets_[0].empty()) {
            size_t i = 1;
            while (buckets_[i].empty())
                ++i;
            std::vector<Item> &from = buckets_[i];
            uint32_t least = bits(from.front().key);
            for (const Item &it : from)
                least = std::min(least, bits(it.key));
            last_ = least;
            for (const Item &it : from)
                buckets_[bucketOf(bits(it.key))].push_back(it);
            from.clear();
        }
        const Item top = buckets_[0].back();
        buckets_[0].pop_back();
        --size_;
        return top;
    }

private:
    static uint32_t bits(float key) { return std::bit_cast<uint32_t>(key); }
    size_t bucketOf(uint32_t key) const { return key == last_ ? 0 : size_t(32 - std::countl_zero(key ^ last_)); }

    std::array<std::vector<Item>, 33> buckets_;
    DaryHeap<Item, 2> below_;
    size_t size_ = 0;
    uint32_t last_ = 0;
};
