// How the names of a zip archive's entries, and the text of files packed in it, are read.
//
// An entry whose flags have bit 11 holds a UTF-8 name. Without it, the name is in
// whatever the packer used: a Unicode Path extra field (0x7075) that matches the name
// (its CRC-32 of the name's bytes) gives the name; otherwise an entry made on a Unix
// host ("version made by" host byte 3, as the zip tool of a Linux system writes it
// with neither the flag nor the field) is read as UTF-8 when it is valid UTF-8; every
// other name is read in the ANSI code page, as packers on the packing system write it.
// Text in that code page is often valid UTF-8 too, so validity alone does not decide.
//
// Both the unpacking and the updater's check of an unpacked folder read names with
// this one rule (hesper/ZipEntries.h reads it from an open archive), so they agree on
// where each entry lands.
#pragma once
#include <string>
#include <string_view>

// What of an entry's record decides how its bytes are read.
struct ZipEntryOrigin {
    unsigned long flag = 0;           // general purpose bit flag
    unsigned long versionMadeBy = 0;  // its high byte is the host system
};

// The entry's name from its raw bytes and its central extra field.
std::wstring ZipNameOf(std::string_view raw, const ZipEntryOrigin& origin, std::string_view extraField);

// Text packed under an entry (a list of names the packer wrote beside its files), read
// as that entry's own name would be without a Unicode Path field: UTF-8 with bit 11, or
// from a Unix host when it is valid UTF-8; otherwise in the ANSI code page.
std::wstring ZipTextOf(std::string_view bytes, const ZipEntryOrigin& origin);
// Whether ZipTextOf reads these bytes as UTF-8.
bool ZipTextReadsAsUtf8(std::string_view bytes, const ZipEntryOrigin& origin);
// Whether the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);
