#include "network/node_store.h"

#include <algorithm>
#include <cstring>

KOO *NodeStore::find(int64_t id) const {
    if (!slotCount_)
        return nullptr;
    const size_t mask = slotCount_ - 1;
    for (size_t s = slotFor(id);; s = (s + 1) & mask) {
        const uint32_t v = slots_[s];
        if (v == 0)
            return nullptr;
        KOO *k = at(v - 1);
        if (k->id() == id)
            return k;
    }
}

void NodeStore::insertIndex(uint32_t index, int64_t id) {
    const size_t mask = slotCount_ - 1;
    size_t s = slotFor(id);
    while (slots_[s] != 0)
        s = (s + 1) & mask;
    slots_[s] = index + 1;
}

void NodeStore::rehash(size_t newSize) {
    slots_ = make_record_block<uint32_t>(newSize);
    std::memset(slots_.get(), 0, newSize * sizeof(uint32_t));
    slotCount_ = newSize;
    shift_ = 64;
    for (size_t n = newSize; n > 1; n >>= 1)
        --shift_;
    for (size_t i = 0; i < count_; ++i)
        insertIndex(uint32_t(i), at(i)->id());
}

void NodeStore::reserve(size_t count) {
    size_t size = !slotCount_ ? 1024 : slotCount_;
    while (count * 4 > size * 3)
        size *= 2;
    if (size != slotCount_)
        rehash(size);
}

KOO *NodeStore::findOrAdd(int64_t id, bool *added) {
    if ((count_ + 1) * 4 > slotCount_ * 3)
        rehash(!slotCount_ ? 1024 : slotCount_ * 2);
    // One probe sequence: the empty slot that ends a miss is where the node goes.
    const size_t mask = slotCount_ - 1;
    size_t s = slotFor(id);
    for (; slots_[s] != 0; s = (s + 1) & mask) {
        KOO *k = at(slots_[s] - 1);
        if (k->id() == id) {
            if (added)
                *added = false;
            return k;
        }
    }
    if ((count_ >> kChunkBits) == chunks_.size())
        chunks_.push_back(make_record_block<KOO>(kChunkSize));
    KOO *k = construct_next(chunks_.back(), id);
    slots_[s] = uint32_t(count_ + 1);
    ++count_;
    if (id < minId_)
        minId_ = id;
    if (added)
        *added = true;
    return k;
}

void NodeStore::reindex(KOO *node, int64_t newId) {
    // Remove the old slot with backward-shift deletion, then insert under the new id.
    const size_t mask = slotCount_ - 1;
    size_t s = slotFor(node->id());
    while (slots_[s] != 0 && at(slots_[s] - 1) != node)
        s = (s + 1) & mask;
    if (slots_[s] == 0)
        return;
    const uint32_t index = slots_[s] - 1;
    slots_[s] = 0;
    for (size_t j = (s + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        const uint32_t v = slots_[j];
        slots_[j] = 0;
        insertIndex(v - 1, at(v - 1)->id());
    }
    node->setId(newId);
    insertIndex(index, newId);
    if (newId < minId_)
        minId_ = newId;
}

size_t NodeStore::memoryBytes() const {
    return chunks_.size() * kChunkSize * sizeof(KOO) + slotCount_ * sizeof(uint32_t) +
           chunks_.capacity() * sizeof(void *);
}

size_t NodeStore::indexOf(const KOO *node) const {
    if (chunkOrder_.size() != chunks_.size()) {
        chunkOrder_.clear();
        for (size_t c = 0; c < chunks_.size(); ++c)
            chunkOrder_.emplace_back(chunks_[c].get(), c);
        std::sort(chunkOrder_.begin(), chunkOrder_.end(), [](const auto &a, const auto &b) {
            return std::less<const KOO *>()(a.first, b.first);
        });
    }
    auto it = std::upper_bound(chunkOrder_.begin(), chunkOrder_.end(), node, [](const KOO *p, const auto &e) {
        return std::less<const KOO *>()(p, e.first);
    });
    if (it == chunkOrder_.begin())
        return size_t(-1);
    --it;
    const size_t offset = size_t(node - it->first);
    return offset < kChunkSize ? (it->second << kChunkBits) + offset : size_t(-1);
}

void NodeStore::retain(const std::vector<bool> &keep, const std::function<void(const Forward &)> &remap) {
    constexpr uint32_t kDropped = 0xffffffffu;
    std::vector<uint32_t> newIndex(count_, kDropped);
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i)
        if (i < keep.size() && keep[i])
            newIndex[i] = uint32_t(kept++);
    remap([&](const KOO *old) -> KOO * {
        const size_t i = old ? indexOf(old) : size_t(-1);
        return i < count_ && newIndex[i] != kDropped ? at(newIndex[i]) : nullptr;
    });
    // Move the kept records down; each goes to an index at or below its own.
    for (size_t i = 0; i < count_; ++i)
        if (newIndex[i] != kDropped && newIndex[i] != i)
            *at(newIndex[i]) = *at(i);
    count_ = kept;
    const size_t chunks = (kept + kChunkSize - 1) >> kChunkBits;
    chunks_.resize(chunks); // the nodes are plain records: nothing to destroy
    if (chunks)
        chunks_.back().get_deleter().constructed = kept - ((chunks - 1) << kChunkBits);
    chunkOrder_.clear();
    minId_ = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < count_; ++i)
        minId_ = std::min(minId_, at(i)->id());
    size_t size = 1024;
    while (count_ * 4 > size * 3)
        size *= 2;
    rehash(size);
}
