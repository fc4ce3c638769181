// The resource lists that the maker's web pages hand to the main program ("fromweb"):
// a JSON list of resource records, decoded into StrellanDataStruct records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One resource of a web list. Texts are in GB18030, which holds every character (the
// ANSI code page of a Chinese system is a part of it).
struct StrellanDataStruct {
    std::string name;
    std::string url;
    std::string type;  // "music", "apk", "ipa", "picture", "video", "book", "theme", ...
    std::string icon;
    int64_t size = 0;  // bytes
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string text6;
    int32_t value1 = 0;
    int32_t value2 = 0;
    std::string text7;
};

class JsonDecodeAndPutout {
public:
    // A list keeps at most this many records; the rest are dropped with one log line.
    static constexpr std::size_t kMaxRecords = 10000;
    // The longest texts a record may give, in UTF-16 units: an address ("url", "icon")
    // as long as a browser takes one, a name that becomes a file name, and a type, which
    // is one of a few short words. A record over any of them is refused, with the others
    // of its list kept.
    static constexpr std::size_t kMaxAddressUnits = 2083;
    static constexpr std::size_t kMaxNameUnits = 259;
    static constexpr std::size_t kMaxTypeUnits = 64;

    // Reads a JSON list in GB18030: an array of objects, or an object whose "modules"
    // member is one. Each object gives "name", "url", "type", "icon" (texts) and "size"
    // (a number or a decimal text). Objects without a "url" text are skipped, as are
    // those whose size no 64-bit number holds and those with a text over its bound; one
    // log line tells what a list lost. False when the text is no such JSON; records then
    // stays empty. The list is read without a tree of it: memory beyond the text is what
    // the kept records take.
    static bool ParseGetModules(const std::string& gb18030, std::vector<StrellanDataStruct>& records);
};
