/*
 * Turns a folder into pack bytes and writes them to disk. WritePackFile calls CollectFolder, which
 * reads each regular file below the root into a name/data entry. It then hands the entries to
 * BuildPack, which sorts and checks the names and lays out the count, the records and the name and
 * data bytes. The bytes go to output plus ".tmp", which is then renamed over output. Each step
 * reports failure as nullopt or false, with text in the optional *error, and the first failure
 * stops the chain, so nothing is written unless collecting and building both succeed.
 */
#include "uipack/uipack_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace uipack {
namespace {

// A null error pointer means the caller wants no reason; the failure still shows in the return
// value.
void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Appends v low byte first, so 0x01020304 becomes the bytes 04 03 02 01 on any host.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Needs at least one character after the slash, so "/" alone fails. Every byte must lie between
// space and '~' and must not be a backslash, so UTF-8 bytes (0x80 and up) and control characters
// such as newline are refused.
bool IsPackName(const std::string& name) {
    if (name.size() < 2 || name[0] != '/') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '\\';
    });
}

// Gives nullopt only if opening fails or a read error sets badbit; reaching end of file is normal,
// so an empty file yields an empty string.
std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

}  // namespace

std::optional<std::string> BuildPack(std::vector<PackEntry> entries, std::string* error) {
    // Sorting makes the record order independent of the caller's order and puts equal names side
    // by side, so comparing each name with the one before it finds every duplicate.
    std::sort(entries.begin(), entries.end(), [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Summed in 64 bits: 4 bytes of count, 16 per record, then every name and data byte. For three
    // entries the names begin at 4 + 48 = 52.
    std::uint64_t total = 4 + 16 * static_cast<std::uint64_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!IsPackName(e.name)) {
            SetError(error, "not a pack name (ASCII, beginning with '/'): " + e.name);
            return std::nullopt;
        }
        if (i > 0 && entries[i - 1].name == e.name) {
            SetError(error, "file named twice: " + e.name);
            return std::nullopt;
        }
        total += e.name.size() + e.data.size();
    }
    // The total is also the offset just past the last byte, so once it fits in 32 bits the 32-bit
    // offset sums below cannot wrap.
    if (total > kMax) {
        SetError(error, "the files do not fit into one pack (4 GiB)");
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(total));
    PutU32(out, static_cast<std::uint32_t>(entries.size()));
    // offset is where the next entry's name begins; its data follows the name directly, so the
    // data offset is offset + nameLen.
    std::uint32_t offset = static_cast<std::uint32_t>(4 + 16 * entries.size());
    for (const auto& e : entries) {
        auto nameLen = static_cast<std::uint32_t>(e.name.size());
        auto dataLen = static_cast<std::uint32_t>(e.data.size());
        PutU32(out, offset);
        PutU32(out, nameLen);
        PutU32(out, offset + nameLen);
        PutU32(out, dataLen);
        offset += nameLen + dataLen;
    }
    // Names and data go out in the same sorted order as the records, which keeps the offsets
    // computed above correct.
    for (const auto& e : entries) {
        out += e.name;
        out += e.data;
    }
    return out;
}

std::optional<std::vector<PackEntry>> CollectFolder(const std::filesystem::path& root,
                                                    const std::vector<std::string>& excluded, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        SetError(error, "not a folder: " + root.string());
        return std::nullopt;
    }
    // "index.htm" and "/index.htm" name the same file: a person who leaves out the
    // leading "/" must not get a pack that silently keeps what they excluded.
    std::vector<std::string> names;
    names.reserve(excluded.size());
    for (const auto& e : excluded) names.push_back(e.empty() || e.front() == '/' ? e : "/" + e);
    std::vector<PackEntry> entries;
    // Listing errors land in ec instead of throwing; the loop stops at the first one, and the
    // check after the loop reports it.
    std::filesystem::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Only regular files become entries, so folders, empty ones included, add nothing.
        if (!it->is_regular_file(ec)) continue;
        std::string name(1, '/');
        // generic_string uses "/" between components, so root/app/a.htm becomes "/app/a.htm".
        // Exclusion compares whole names, so "/CMakeLists.txt" skips only the top-level file.
        name += it->path().lexically_relative(root).generic_string();
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        auto data = ReadWhole(it->path());
        if (!data) {
            SetError(error, "cannot read " + it->path().string());
            return std::nullopt;
        }
        entries.push_back({std::move(name), std::move(*data)});
    }
    if (ec) {
        SetError(error, "cannot list " + root.string() + ": " + ec.message());
        return std::nullopt;
    }
    return entries;
}

bool WritePackFile(const std::filesystem::path& root, const std::vector<std::string>& excluded,
                   const std::filesystem::path& output, std::string* error) {
    auto entries = CollectFolder(root, excluded, error);
    if (!entries) return false;
    auto pack = BuildPack(std::move(*entries), error);
    if (!pack) return false;
    // The temporary file sits beside output, with ".tmp" added to its name.
    std::filesystem::path temp = output;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(pack->data(), static_cast<std::streamsize>(pack->size()));
        out.close();
        // close flushes the stream, so a failed flush also shows in the state checked here; the
        // partial temporary file is then removed.
        if (!out) {
            SetError(error, "cannot write " + temp.string());
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    // If the rename fails, output keeps what it held before and the temporary file is removed.
    std::filesystem::rename(temp, output, ec);
    if (ec) {
        SetError(error, "cannot replace " + output.string() + ": " + ec.message());
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace uipack
