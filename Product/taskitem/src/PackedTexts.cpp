/*
 * Encodes a list of wide texts into one heap block and decodes it again, with every number in the
 * block written as an unsigned LEB128. Readers locate a text by stepping over the byte-length
 * prefixes of the texts before it. Set rebuilds the whole block from the decoded old texts. The
 * block exists only while at least one text is non-empty, and BlockSize and the copy constructor
 * rely on that rule when they find its length by walking it.
 */
#include "taskcenter/PackedTexts.h"

#include <cstring>
#include <vector>

// Block: the number of texts, then per text its length in bytes and its characters,
// every number as an unsigned LEB128 (seven bits a byte, high bit: more follows).

namespace {

// Writes seven bits per byte, lowest first, with the high bit set while more bytes follow. For
// example, 300 (0x12C) becomes 0xAC and then 0x02, and any value below 128 takes a single byte.
void PutNumber(std::vector<std::uint8_t>& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Reads one number and moves p past it, as the inverse of PutNumber: the bytes AC 02 give 0x2C +
// (2 << 7) = 300. It keeps reading until it meets a byte without the high bit, so p must point
// into a well-formed block.
std::uint32_t TakeNumber(const std::uint8_t*& p) {
    std::uint32_t value = 0;
    int shift = 0;
    for (;;) {
        const std::uint8_t byte = *p++;
        value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
        shift += 7;
    }
}

// The characters are encoded into a scratch vector first, because their byte length, not their
// character count, has to come before them. "Hi" becomes 02 48 69, while a character of 16384 or
// more takes three bytes.
void PutText(std::vector<std::uint8_t>& out, const std::wstring& text) {
    std::vector<std::uint8_t> chars;
    chars.reserve(text.size());
    for (wchar_t c : text) PutNumber(chars, static_cast<std::uint32_t>(c));
    PutNumber(out, static_cast<std::uint32_t>(chars.size()));
    out.insert(out.end(), chars.begin(), chars.end());
}

std::unique_ptr<std::uint8_t[]> ToBlock(const std::vector<std::uint8_t>& bytes) {
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

}  // namespace

// When every text is empty or null, no block is made, so a record without texts costs only a null
// pointer. Otherwise a null entry is stored as an empty text, and the stored count is the number
// of pointers given.
PackedTexts::PackedTexts(std::initializer_list<const std::wstring*> texts) {
    bool any = false;
    for (const std::wstring* text : texts) any = any || (text != nullptr && !text->empty());
    if (!any) return;
    std::vector<std::uint8_t> bytes;
    PutNumber(bytes, static_cast<std::uint32_t>(texts.size()));
    for (const std::wstring* text : texts) PutText(bytes, text != nullptr ? *text : std::wstring());
    m_block = ToBlock(bytes);
}

PackedTexts::PackedTexts(const PackedTexts& other) {
    // The block does not store its own size, so BlockSize walks it to find how many bytes to copy.
    if (const std::size_t size = other.BlockSize()) {
        m_block = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::memcpy(m_block.get(), other.m_block.get(), size);
    }
}

PackedTexts& PackedTexts::operator=(const PackedTexts& other) {
    if (this != &other) *this = PackedTexts(other);
    return *this;
}

// Steps over the earlier texts by their byte-length prefixes without decoding any characters. The
// pointer it returns points at the text's own prefix, so callers read that prefix again before the
// characters.
const std::uint8_t* PackedTexts::Find(std::size_t index, std::size_t& length) const {
    length = 0;
    if (!m_block) return nullptr;
    const std::uint8_t* p = m_block.get();
    const std::uint32_t count = TakeNumber(p);
    if (index >= count) return nullptr;
    for (std::size_t i = 0;; ++i) {
        const std::uint8_t* start = p;
        const std::uint32_t bytes = TakeNumber(p);
        if (i == index) {
            length = bytes;
            return start;
        }
        p += bytes;
    }
}

// Skips every text by its length prefix; the distance walked is the size of the block.
std::size_t PackedTexts::BlockSize() const {
    if (!m_block) return 0;
    const std::uint8_t* p = m_block.get();
    const std::uint32_t count = TakeNumber(p);
    for (std::uint32_t i = 0; i < count; ++i) p += TakeNumber(p);
    return static_cast<std::size_t>(p - m_block.get());
}

void PackedTexts::GetInto(std::size_t index, std::wstring& out) const {
    out.clear();
    std::size_t length = 0;
    const std::uint8_t* p = Find(index, length);
    if (p == nullptr) return;
    // Skips the length prefix that Find has already read.
    TakeNumber(p);
    const std::uint8_t* end = p + length;
    while (p < end) out.push_back(static_cast<wchar_t>(TakeNumber(p)));
}

std::wstring PackedTexts::Get(std::size_t index) const {
    std::wstring text;
    GetInto(index, text);
    return text;
}

// Decodes the texts in order while advancing a single pointer, rather than calling Find from the
// start for each text. Outputs past the stored count are cleared.
void PackedTexts::GetAllInto(std::initializer_list<std::wstring*> outs) const {
    const std::uint8_t* p = nullptr;
    std::uint32_t count = 0;
    if (m_block) {
        p = m_block.get();
        count = TakeNumber(p);
    }
    std::uint32_t i = 0;
    for (std::wstring* out : outs) {
        out->clear();
        if (i++ >= count) continue;
        const std::uint32_t length = TakeNumber(p);
        const std::uint8_t* end = p + length;
        // The byte length is an upper bound on the character count, because each character takes
        // at least one byte.
        out->reserve(static_cast<std::size_t>(end - p));
        while (p < end) out->push_back(static_cast<wchar_t>(TakeNumber(p)));
    }
}

bool PackedTexts::IsEmpty(std::size_t index) const {
    std::size_t length = 0;
    // Find sets length to 0 when there is no block or the index is past the end, so those cases
    // also read as empty.
    Find(index, length);
    return length == 0;
}

void PackedTexts::Set(std::size_t index, const std::wstring& text) {
    std::uint32_t count = 0;
    if (m_block) {
        const std::uint8_t* p = m_block.get();
        count = TakeNumber(p);
    }
    // Returns early here because an empty text past the end already reads as empty, so no block is
    // made or grown.
    if (index >= count && text.empty()) return;  // past the end reads as empty already
    // With 3 texts stored, Set(5, "x") gives a total of 6, and texts 3 and 4 are written as empty.
    const std::size_t total = index >= count ? index + 1 : count;
    std::vector<std::uint8_t> bytes;
    PutNumber(bytes, static_cast<std::uint32_t>(total));
    bool any = false;
    std::wstring old;
    for (std::size_t i = 0; i < total; ++i) {
        if (i == index) {
            PutText(bytes, text);
            any = any || !text.empty();
        } else {
            // Each other text is decoded from the old block, which stays intact until it is
            // replaced below.
            GetInto(i, old);
            PutText(bytes, old);
            any = any || !old.empty();
        }
    }
    // If every text ends up empty, the block is freed, which keeps the rule that all-empty texts
    // mean there is no block.
    if (any) {
        m_block = ToBlock(bytes);
    } else {
        m_block.reset();
    }
}
