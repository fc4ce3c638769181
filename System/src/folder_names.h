// The names of one folder, found by their folded form (not a public header).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys::internal {

// The key a name is indexed under: the name folded to upper case as Windows compares
// names, as UTF-8. Most names are ASCII and fold byte by byte, in place, without
// allocating; others take the full fold.
class FoldedName {
public:
    explicit FoldedName(std::string_view utf8);
    explicit FoldedName(const std::wstring& name);
    std::string_view view() const { return other_ ? std::string_view(spill_) : std::string_view(ascii_, size_); }

private:
    char ascii_[256];
    std::size_t size_ = 0;
    bool other_ = false;  // not ASCII, or longer than ascii_: the key is in spill_
    std::string spill_;
};

// Every name of a folder, each findable by its folded key. A case-sensitive host may
// hold several spellings of one key: each is kept, and a look-up answers the smallest, so
// the answer is stable. The names lie one after the other in one block of bytes and an
// open-addressing table refers to them, so that reading a folder of n names allocates a
// few times in all, not once or more per name.
class FolderNames {
public:
    // A whole listing of the folder in place of what is held: BeginListing, Listed for
    // each name, EndListing; the names are found from EndListing on. The table is filled
    // in the order of its slots rather than at random, which spares a cache miss a name.
    void BeginListing(std::size_t expected);
    void Listed(std::string_view spelled);
    void EndListing();
    // Adding a spelling already held, or removing one not held, changes nothing.
    void Add(std::string_view spelled);
    void Remove(std::string_view spelled);
    std::optional<std::string> Find(std::string_view key) const;
    std::size_t size() const { return live_; }

private:
    // ref: 0 empty, 1 removed, else 2 + the record's offset in words (records are
    // aligned to 4 bytes, so the block may grow to 16 GiB).
    struct Slot {
        std::uint32_t hash;
        std::uint32_t ref;
    };
    std::string_view Spelled(std::uint32_t ref) const;
    std::string_view Key(std::uint32_t ref) const;
    std::size_t RecordBytes(std::uint32_t ref) const;
    std::uint32_t Append(std::string_view spelled, std::string_view key);
    void GrowRecords(std::size_t bytes);
    void Rehash(std::size_t capacity);
    // Puts a listed name in its place, unless its spelling is there already.
    void Place(const Slot& listed);

    // Records: spelling length, key length (4 bytes each), spelling, key, padding; left
    // uninitialised beyond recordsSize_.
    std::unique_ptr<char[]> records_;
    std::size_t recordsSize_ = 0;
    std::size_t recordsCapacity_ = 0;
    std::vector<Slot> slots_;   // a power of two long, at most half taken (with removed)
    std::vector<Slot> listed_;  // names of a listing not yet in the table
    std::size_t live_ = 0;
    std::size_t removed_ = 0;
    std::size_t garbage_ = 0;  // bytes of removed records
};

}  // namespace sys::internal
