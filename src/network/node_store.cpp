#include "network/node_store.h"

#include <algorithm>
#include <cstring>

namespace {

// A slot holds the node's index + 1 (0: empty). While the table has at most 2^25 slots the
// index needs 25 bits, and the top 7 carry a few bits of the id's hash: a probe passes most
// other ids without reading their node, a cache miss each.
constexpr int kTagShift = 25;
constexpr uint32_t kIndexMask = (uint32_t(1) << kTagShift) - 1;

bool tagged(size_t slotCount) { return slotCount <= (size_t(1) << kTagShift); }
uint32_t tag_of(int64_t id) { return uint32_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 8) & 0x7f; }

struct SlotCode {
    bool withTags;
    uint32_t encode(uint32_t index, int64_t id) const {
        return withTags ? (index + 1) | (tag_of(id) << kTagShift) : index + 1;
    }
    uint32_t index(uint32_t v) const { return (withTags ? v & kIndexMask : v) - 1; }
    // False when the slot surely holds another id.
    bool mayHold(uint32_t v, uint32_t tag) const { return !withTags || (v >> kTagShift) == tag; }
};

} // namespace

KOO *NodeStore::find(int64_t id) const {
    if (!slotCount_)
        return nullptr;
    const SlotCode code{tagged(slotCount_)};
    const uint32_t tag = tag_of(id);
    const size_t mask = slotCount_ - 1;
    for (size_t s = slotFor(id);; s = (s + 1) & mask) {
        const uint32_t v = slots_[s];
        if (v == 0)
            return nullptr;
        if (!code.mayHold(v, tag))
            continue;
        KOO *k = at(code.index(v));
        if (k->sharedId() == id)
            return k;
    }
}

void NodeStore::insertIndex(uint32_t index, int64_t id) {
    const size_t mask = slotCount_ - 1;
    size_t s = slotFor(id);
    while (slots_[s] != 0)
        s = (s + 1) & mask;
    slots_[s] = SlotCode{tagged(slotCount_)}.encode(index, id);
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
    const SlotCode code{tagged(slotCount_)};
    const uint32_t tag = tag_of(id);
    const size_t mask = slotCount_ - 1;
    size_t s = slotFor(id);
    for (; slots_[s] != 0; s = (s + 1) & mask) {
        if (!code.mayHold(slots_[s], tag))
            continue;
        KOO *k = at(code.index(slots_[s]));
        if (k->id() == id) {
            if (added)
                *added = false;
            return k;
        }
    }
    if ((count_ >> kChunkBits) == chunks_.size())
        chunks_.push_back(make_record_block<KOO>(kChunkSize));
    KOO *k = construct_next(chunks_.back(), id);
    slots_[s] = code.encode(uint32_t(count_), id);
    ++count_;
    if (id < minId_)
        minId_ = id;
    if (added)
        *added = true;
    return k;
}

void NodeStore::reindex(KOO *node, int64_t newId) {
    // Remove the old slot with backward-shift deletion, then insert under the new id.
    const SlotCode code{tagged(slotCount_)};
    const size_t mask = slotCount_ - 1;
    size_t s = slotFor(node->id());
    while (slots_[s] != 0 && at(code.index(slots_[s])) != node)
        s = (s + 1) & mask;
    if (slots_[s] == 0)
        return;
    const uint32_t index = code.index(slots_[s]);
    slots_[s] = 0;
    for (size_t j = (s + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        const uint32_t i = code.index(slots_[j]);
        slots_[j] = 0;
        insertIndex(i, at(i)->id());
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
