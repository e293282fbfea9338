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

size_t NodeStore::searchAscending(int64_t id) const {
    auto it = std::upper_bound(sparse_.begin(), sparse_.end(), id);
    if (it == sparse_.begin())
        return kNone;
    size_t lo = size_t(it - sparse_.begin() - 1) << kSparseBits;
    size_t hi = std::min(count_, lo + (size_t(1) << kSparseBits));
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (at(mid)->id() < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count_ && at(lo)->id() == id ? lo : kNone;
}

void NodeStore::buildIndex(size_t forCount) {
    ascending_ = false;
    sparse_ = {};
    size_t size = 1024;
    while (forCount * 4 > size * 3)
        size *= 2;
    rehash(size);
}

KOO *NodeStore::append(int64_t id) {
    if ((count_ >> kChunkBits) == chunks_.size())
        chunks_.push_back(make_record_block<KOO>(kChunkSize));
    KOO *k = construct_next(chunks_.back(), id);
    if (ascending_ && (count_ & ((size_t(1) << kSparseBits) - 1)) == 0)
        sparse_.push_back(id);
    ++count_;
    lastId_ = id;
    if (id < minId_)
        minId_ = id;
    return k;
}

KOO *NodeStore::find(int64_t id) const {
    if (ascending_) {
        const size_t i = searchAscending(id);
        return i == kNone ? nullptr : at(i);
    }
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
    slots_.reset(); // rebuilt from the nodes: the old table need not stay while the new one fills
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
    if (ascending_)
        buildIndex(std::max(count, count_));
    size_t size = !slotCount_ ? 1024 : slotCount_;
    while (count * 4 > size * 3)
        size *= 2;
    if (size != slotCount_)
        rehash(size);
}

KOO *NodeStore::findOrAdd(int64_t id, bool *added) {
    if (ascending_) {
        if (count_ == 0 || id > lastId_) { // greater than every id so far: new
            if (added)
                *added = true;
            return append(id);
        }
        // way points often follow each other in id order
        const size_t next = hint_ + 1;
        const size_t i = next < count_ && at(next)->id() == id ? next : searchAscending(id);
        if (i != kNone) {
            hint_ = i;
            if (added)
                *added = false;
            return at(i);
        }
        buildIndex(count_ + 1); // an id out of order: from here on by hash
    }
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
    slots_[s] = code.encode(uint32_t(count_), id);
    KOO *k = append(id);
    if (added)
        *added = true;
    return k;
}

void NodeStore::reindex(KOO *node, int64_t newId) {
    if (ascending_)
        buildIndex(count_);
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
           chunks_.capacity() * sizeof(void *) + sparse_.capacity() * sizeof(int64_t);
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
    // The new index of a kept node is the number of kept nodes before it: counted from a bit
    // set with a running count per word, not from an index array as large as the store.
    const size_t words = (count_ + 63) / 64;
    std::vector<uint64_t> bits(words, 0);
    std::vector<uint32_t> before(words + 1, 0);
    for (size_t i = 0; i < count_ && i < keep.size(); ++i)
        if (keep[i])
            bits[i >> 6] |= uint64_t(1) << (i & 63);
    for (size_t w = 0; w < words; ++w)
        before[w + 1] = before[w] + uint32_t(__builtin_popcountll(bits[w]));
    const size_t kept = before[words];
    remap([&](const KOO *old) -> KOO * {
        const size_t i = old ? indexOf(old) : size_t(-1);
        if (i >= count_ || !(bits[i >> 6] >> (i & 63) & 1))
            return nullptr;
        const uint64_t lower = bits[i >> 6] & ((uint64_t(1) << (i & 63)) - 1);
        return at(before[i >> 6] + size_t(__builtin_popcountll(lower)));
    });
    // Move the kept records down; each goes to an index at or below its own.
    for (size_t i = 0, to = 0; i < count_; ++i)
        if (bits[i >> 6] >> (i & 63) & 1) {
            if (to != i)
                *at(to) = *at(i);
            ++to;
        }
    count_ = kept;
    const size_t chunks = (kept + kChunkSize - 1) >> kChunkBits;
    chunks_.resize(chunks); // the nodes are plain records: nothing to destroy
    if (chunks)
        chunks_.back().get_deleter().constructed = kept - ((chunks - 1) << kChunkBits);
    chunkOrder_.clear();
    minId_ = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < count_; ++i)
        minId_ = std::min(minId_, at(i)->id());
    hint_ = 0;
    lastId_ = count_ ? at(count_ - 1)->id() : 0;
    buildIndex(count_);
}
