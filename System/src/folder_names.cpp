/*
 * Keeps a folder's names as records laid end to end in one byte block, each holding both lengths,
 * the spelling and its folded key, padded to 4 bytes, with an open-addressing table of hash and
 * reference slots pointing into it and probed linearly. A full listing first gathers slots, then
 * orders them by home slot and places them, dropping repeated spellings. Add and Remove edit the
 * table afterwards, leaving removed marks and counting dead record bytes as garbage, which Rehash
 * clears away.
 */
#include "folder_names.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "sys/text.h"

namespace sys::internal {
namespace {

// Both values are reserved for slot states, so a real record's reference is its word offset plus
// 2.
constexpr std::uint32_t kEmpty = 0;
constexpr std::uint32_t kRemoved = 1;
// The two 4-byte lengths that begin each record.
constexpr std::size_t kHeader = 8;

// Only 32 bits are kept; equal hashes are still told apart by comparing the strings.
std::uint32_t HashOf(std::string_view key) { return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key)); }

std::uint32_t ReadLength(const char* at) {
    std::uint32_t n;
    std::memcpy(&n, at, sizeof n);
    return n;
}

// A table of this many slots keeps `names` at most half full.
std::size_t CapacityFor(std::size_t names) {
    // For 20 names: 16 and then 32 are below 40, so 64 slots.
    std::size_t capacity = 16;
    while (capacity < names * 2) capacity *= 2;
    return capacity;
}

}  // namespace

FoldedName::FoldedName(std::string_view utf8) {
    // A name longer than the buffer, or one with any byte from 0x80 up, stops the byte-by-byte
    // fold and takes the full upper-casing of the whole name.
    if (utf8.size() <= sizeof ascii_) {
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            auto b = static_cast<unsigned char>(utf8[i]);
            if (b >= 0x80) {
                other_ = true;
                break;
            }
            ascii_[i] = static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
        }
        size_ = utf8.size();
    } else {
        other_ = true;
    }
    if (other_) spill_ = WideToUtf8(ToUpper(Utf8ToWide(utf8)));
}

FoldedName::FoldedName(const std::wstring& name) {
    // The sign test covers platforms where wchar_t is signed.
    other_ = name.size() > sizeof ascii_ ||
             std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < 0 || c >= 0x80; });
    if (other_) {
        spill_ = WideToUtf8(ToUpper(name));
        return;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        wchar_t c = name[i];
        ascii_[i] = static_cast<char>(c >= L'a' && c <= L'z' ? c - 32 : c);
    }
    size_ = name.size();
}

void FolderNames::BeginListing(std::size_t expected) {
    // The block is kept and reused; only its fill mark goes back to zero.
    recordsSize_ = 0;
    slots_.clear();
    live_ = removed_ = garbage_ = 0;
    listed_.clear();
    listed_.reserve(expected);
    // Most names are short: a few dozen bytes a record.
    GrowRecords(expected * 40);
}

void FolderNames::Listed(std::string_view spelled) {
    const FoldedName folded(spelled);
    const std::string_view key = folded.view();
    // The record is written at once, but the slot waits in listed_ until EndListing knows the
    // table size.
    listed_.push_back(Slot{HashOf(key), Append(spelled, key)});
}

void FolderNames::EndListing() {
    const std::size_t capacity = CapacityFor(listed_.size());
    slots_.assign(capacity, Slot{0, kEmpty});
    // The listed names in the order of their places, by a counting sort on the top bits
    // of the place (at most 1,024 groups, each a few cache lines of the table).
    unsigned shift = 0;
    while ((capacity >> shift) > 1024) ++shift;
    // With 4096 slots the shift is 2, so home slots 0 to 3 form group 0 and there are 1024 groups;
    // starts is then turned into each group's first position by a running sum.
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> starts((capacity >> shift) + 1, 0);
    for (const Slot& s : listed_) ++starts[((s.hash & mask) >> shift) + 1];
    for (std::size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
    std::vector<Slot> ordered(listed_.size());
    for (const Slot& s : listed_) ordered[starts[(s.hash & mask) >> shift]++] = s;
    // Swapping with an empty vector frees listed_'s memory, not just its contents.
    std::vector<Slot>().swap(listed_);
    for (const Slot& s : ordered) Place(s);
}

void FolderNames::Place(const Slot& listed) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = listed.hash & mask;
    // At most half the slots are taken, so probing always reaches an empty one.
    for (; slots_[i].ref != kEmpty; i = (i + 1) & mask) {
        // A listing that overlapped a change may name an entry twice.
        if (slots_[i].hash == listed.hash && Spelled(slots_[i].ref) == Spelled(listed.ref)) {
            // The duplicate's record stays in the block but is counted as garbage.
            garbage_ += RecordBytes(listed.ref);
            return;
        }
    }
    slots_[i] = listed;
    ++live_;
}

std::string_view FolderNames::Spelled(std::uint32_t ref) const {
    // Reference 2 is offset 0 and reference 5 is offset 12.
    const char* at = records_.get() + std::size_t{ref - 2} * 4;
    return {at + kHeader, ReadLength(at)};
}

std::string_view FolderNames::Key(std::uint32_t ref) const {
    const char* at = records_.get() + std::size_t{ref - 2} * 4;
    return {at + kHeader + ReadLength(at), ReadLength(at + 4)};
}

std::size_t FolderNames::RecordBytes(std::uint32_t ref) const {
    const char* at = records_.get() + std::size_t{ref - 2} * 4;
    // For a 5-byte spelling and a 5-byte key: 8 + 5 + 5 = 18, rounded up to 20.
    return (kHeader + ReadLength(at) + ReadLength(at + 4) + 3) & ~std::size_t{3};
}

void FolderNames::GrowRecords(std::size_t bytes) {
    if (bytes <= recordsCapacity_) return;
    // Growth at least doubles, so appending name after name copies the block only a logarithmic
    // number of times.
    const std::size_t capacity = std::max(bytes, recordsCapacity_ * 2);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (recordsSize_) std::memcpy(bigger.get(), records_.get(), recordsSize_);
    records_ = std::move(bigger);
    recordsCapacity_ = capacity;
}

std::uint32_t FolderNames::Append(std::string_view spelled, std::string_view key) {
    const std::size_t bytes = (kHeader + spelled.size() + key.size() + 3) & ~std::size_t{3};
    GrowRecords(recordsSize_ + bytes);
    char* at = records_.get() + recordsSize_;
    const auto spelledLength = static_cast<std::uint32_t>(spelled.size());
    const auto keyLength = static_cast<std::uint32_t>(key.size());
    std::memcpy(at, &spelledLength, 4);
    std::memcpy(at + 4, &keyLength, 4);
    std::memcpy(at + kHeader, spelled.data(), spelled.size());
    std::memcpy(at + kHeader + spelled.size(), key.data(), key.size());
    // recordsSize_ stays a multiple of 4 because every record is padded, so the division is exact.
    const auto ref = static_cast<std::uint32_t>(recordsSize_ / 4 + 2);
    recordsSize_ += bytes;
    return ref;
}

// Takes the live names into a table of `capacity` slots, and the live records into a
// block of their own when removed ones take more room than they do.
void FolderNames::Rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity, Slot{0, kEmpty});
    old.swap(slots_);
    // Compacting copies each live record again with the same padded size, so liveBytes is exactly
    // the room it needs.
    const bool compact = garbage_ > recordsSize_ / 2;
    std::unique_ptr<char[]> oldRecords;
    if (compact) {
        const std::size_t liveBytes = recordsSize_ - garbage_;
        oldRecords = std::move(records_);
        recordsSize_ = recordsCapacity_ = 0;
        GrowRecords(liveBytes);
    }
    const std::size_t mask = capacity - 1;
    for (const Slot& s : old) {
        if (s.ref == kEmpty || s.ref == kRemoved) continue;
        std::uint32_t ref = s.ref;
        if (compact) {
            const char* at = oldRecords.get() + std::size_t{ref - 2} * 4;
            const std::uint32_t spelledLength = ReadLength(at);
            ref = Append({at + kHeader, spelledLength}, {at + kHeader + spelledLength, ReadLength(at + 4)});
        }
        std::size_t i = s.hash & mask;
        while (slots_[i].ref != kEmpty) i = (i + 1) & mask;
        slots_[i] = Slot{s.hash, ref};
    }
    removed_ = 0;
    if (compact) garbage_ = 0;
}

void FolderNames::Add(std::string_view spelled) {
    const FoldedName folded(spelled);
    const std::string_view key = folded.view();
    const std::uint32_t hash = HashOf(key);
    // Made again when full, and when removed names take more room than the live ones (a
    // folder whose files come and go would otherwise grow without end).
    if ((live_ + removed_ + 1) * 2 > slots_.size() || garbage_ > std::max<std::size_t>(recordsSize_ / 2, 4096)) {
        Rehash(CapacityFor(live_ + 1));
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    // The table size stands for "no removed slot seen"; the first removed slot is reused, but
    // probing continues to an empty slot so a spelling held further along is not added twice.
    std::size_t free = slots_.size();
    for (;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.ref == kEmpty) break;
        if (s.ref == kRemoved) {
            if (free == slots_.size()) free = i;
        } else if (s.hash == hash && Spelled(s.ref) == spelled) {
            return;
        }
    }
    if (free != slots_.size()) {
        i = free;
        --removed_;
    }
    slots_[i] = Slot{hash, Append(spelled, key)};
    ++live_;
}

void FolderNames::Remove(std::string_view spelled) {
    // No listing has run yet, so there is nothing to remove.
    if (slots_.empty()) return;
    const FoldedName folded(spelled);
    const std::uint32_t hash = HashOf(folded.view());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].ref != kEmpty; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        // The spelling must match exactly, so removing one spelling of a key leaves its other
        // spellings held.
        if (s.ref != kRemoved && s.hash == hash && Spelled(s.ref) == spelled) {
            garbage_ += RecordBytes(s.ref);
            s.ref = kRemoved;
            --live_;
            ++removed_;
            return;
        }
    }
}

std::optional<std::string> FolderNames::Find(std::string_view key) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t hash = HashOf(key);
    const std::size_t mask = slots_.size() - 1;
    std::optional<std::string_view> best;
    for (std::size_t i = hash & mask; slots_[i].ref != kEmpty; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        // Every slot with this key is visited, and the smallest spelling by byte order wins, so
        // the answer does not depend on table order.
        if (s.ref == kRemoved || s.hash != hash || Key(s.ref) != key) continue;
        const std::string_view spelled = Spelled(s.ref);
        if (!best || spelled < *best) best = spelled;
    }
    if (!best) return std::nullopt;
    return std::string(*best);
}

}  // namespace sys::internal
