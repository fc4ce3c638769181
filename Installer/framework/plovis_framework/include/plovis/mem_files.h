// Index over the user-interface pack: a copy of the pack and, per lower-cased file
// name, its record. See uipack/uipack_writer.h for the layout the build writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct UidatRecord {
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t dataLength = 0;
};

class MemFiles {
public:
    // Replaces the index with the files of this pack. Records whose name or data lie
    // outside the pack are left out; of two names equal but for case the later wins.
    void Init(const std::string& pack);
    // The data of the file of this name, compared exactly (callers lower-case it);
    // empty when there is none.
    std::string Get(const std::string& name) const;
    // The same bytes without a copy; valid until the next Init or destruction.
    std::string_view GetView(const std::string& name) const;
    std::size_t Count() const { return index_.size(); }

private:
    std::string pack_;
    std::map<std::string, UidatRecord> index_;
};
