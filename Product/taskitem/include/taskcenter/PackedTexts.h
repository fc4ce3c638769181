// A record's texts kept in one block of memory. A wide string costs 32 bytes even when
// empty and stores four bytes a character; a list that holds a great many records
// (stored tasks, rows of the task list) keeps their texts here instead: each character
// as a variable-length number (one byte for ASCII, three for CJK), any wchar_t value
// kept exactly, an empty text one byte, all texts empty no block at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

class PackedTexts {
public:
    PackedTexts() = default;
    // The texts in order; index i of Get is the i-th text given.
    PackedTexts(std::initializer_list<const std::wstring*> texts);
    PackedTexts(const PackedTexts& other);
    PackedTexts& operator=(const PackedTexts& other);
    PackedTexts(PackedTexts&&) noexcept = default;
    PackedTexts& operator=(PackedTexts&&) noexcept = default;
    ~PackedTexts() = default;

    // Empty for an index past the texts given.
    std::wstring Get(std::size_t index) const;
    // Get into out, reusing its storage.
    void GetInto(std::size_t index, std::wstring& out) const;
    // Every text in order into outs (out i := text i, empty past the texts given), in
    // one pass over the block: for a reader that wants them all.
    void GetAllInto(std::initializer_list<std::wstring*> outs) const;
    bool IsEmpty(std::size_t index) const;
    // Replaces one text (the block is made again); an index past the end adds empty
    // texts up to it.
    void Set(std::size_t index, const std::wstring& text);
    // Bytes of the block (0 when there is none).
    std::size_t BlockSize() const;

private:
    // Where text `index` begins (its byte-length prefix), null past the end.
    const std::uint8_t* Find(std::size_t index, std::size_t& length) const;

    std::unique_ptr<std::uint8_t[]> m_block;
};
