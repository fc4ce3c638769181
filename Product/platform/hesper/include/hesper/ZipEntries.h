// The names of an open archive's entries (minizip), read by the rule of hesper/ZipNames.h.
#pragma once
#include <unzip.h>

#include <string>

#include "hesper/ZipNames.h"

ZipEntryOrigin ZipOriginOf(const unz_file_info64& info);

// The archive's current entry: its record into info, with the sizes of a Zip64 entry
// read from its Zip64 field, and its name (ZipNameOf); empty when the entry cannot be
// read.
// zip64Sizes, when given, tells whether a size came from the Zip64 field: minizip then
// does not compare the entry's check sum when it is read, and its reader must.
std::wstring ZipCurrentEntryName(unzFile zip, unz_file_info64& info, bool* zip64Sizes = nullptr);
