// reg QUERY|ADD|DELETE over the registry of the prefix ($CORVALO_PREFIX), with the
// switches and the output of reg.exe. The default view is the 64-bit one, as reg.exe
// on 64-bit Windows; /reg:32 reads and writes what 32-bit programs see.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "sys/registry.h"
#include "sys/text.h"

namespace {

using sys::DWORD;
using sys::LONG;

struct Options {
  std::wstring operation;
  std::wstring keyPath;  // as the user wrote it
  sys::HKEY root = nullptr;
  std::wstring subKey;
  std::optional<std::wstring> valueName;  // /v NAME, or "" for /ve
  bool allValues = false;                 // /va
  bool recurse = false;                   // /s (query)
  std::optional<std::wstring> type;       // /t
  std::optional<std::wstring> data;       // /d
  std::wstring separator = L"\\0";        // /s (add)
  bool force = false;                     // /f
  sys::REGSAM view = sys::KEY_WOW64_64KEY;
};

void Print(const std::wstring& s) { std::fputs(sys::WideToUtf8(s).c_str(), stdout); }
void PrintLine(const std::wstring& s = L"") {
  Print(s);
  std::fputc('\n', stdout);
}

int Error(const std::wstring& message) {
  std::fputs(sys::WideToUtf8(L"ERROR: " + message + L"\n").c_str(), stderr);
  return 1;
}

int ErrorFor(LONG rc) {
  switch (rc) {
    case sys::ERROR_FILE_NOT_FOUND:
    case sys::ERROR_PATH_NOT_FOUND: return Error(L"The system was unable to find the specified registry key or value.");
    case sys::ERROR_ACCESS_DENIED: return Error(L"Access is denied.");
    default: return Error(L"The operation failed (error " + std::to_wstring(rc) + L").");
  }
}

int Usage() {
  std::fputs(
      "REG QUERY KeyName [/v ValueName | /ve] [/s] [/reg:32 | /reg:64]\n"
      "REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f] [/reg:32 | /reg:64]\n"
      "REG DELETE KeyName [/v ValueName | /ve | /va] [/f] [/reg:32 | /reg:64]\n"
      "  KeyName: ROOTKEY\\SubKey, ROOTKEY one of HKLM, HKCU, HKCR, HKU, HKCC\n"
      "  Type: REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n",
      stderr);
  return 1;
}

bool IsSwitch(const std::wstring& a, const wchar_t* name) {
  return a.size() > 1 && (a[0] == L'/' || a[0] == L'-') && sys::EqualsNoCase(a.substr(1), name);
}

// Trailing backslashes are dropped, the root comes from the text before the first backslash and
// the rest becomes the subkey; for example "HKLM\SOFTWARE\Quenzel\" gives root HKLM, subKey
// "SOFTWARE\Quenzel" and a keyPath rebuilt with the root's name from RegRootName. Returns false
// when the root name is not recognised.
bool ParseKey(Options& o) {
  std::wstring k = o.keyPath;
  while (!k.empty() && k.back() == L'\\') k.pop_back();
  auto slash = k.find(L'\\');
  o.root = sys::RegRootFromName(k.substr(0, slash));
  o.subKey = slash == std::wstring::npos ? L"" : k.substr(slash + 1);
  o.keyPath = sys::RegRootName(o.root) + (o.subKey.empty() ? L"" : L"\\" + o.subKey);
  return o.root != nullptr;
}

// Needs at least an operation and a key; switches may follow in any order, and a repeated switch
// overwrites the earlier one. The operation is uppercased but not checked here, so main rejects
// unknown ones. Any stray argument, or /v, /t or /d without a following argument, falls to the
// final branch and makes the whole command invalid.
std::optional<Options> Parse(const std::vector<std::wstring>& args) {
  if (args.size() < 2) return std::nullopt;
  Options o;
  o.operation = sys::ToUpper(args[0]);
  o.keyPath = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    bool hasNext = i + 1 < args.size();
    if (IsSwitch(a, L"v") && hasNext) {
      o.valueName = args[++i];
    } else if (IsSwitch(a, L"ve")) {
      o.valueName = L"";
    } else if (IsSwitch(a, L"va")) {
      o.allValues = true;
    } else if (IsSwitch(a, L"s")) {
      // /s means two things: for ADD it takes the next argument as the REG_MULTI_SZ separator, for
      // every other operation it turns on recursion.
      if (o.operation == L"ADD") {
        if (!hasNext) return std::nullopt;
        o.separator = args[++i];
      } else {
        o.recurse = true;
      }
    } else if (IsSwitch(a, L"t") && hasNext) {
      o.type = sys::ToUpper(args[++i]);
    } else if (IsSwitch(a, L"d") && hasNext) {
      o.data = args[++i];
    } else if (IsSwitch(a, L"f")) {
      o.force = true;
    } else if (IsSwitch(a, L"reg:32")) {
      o.view = sys::KEY_WOW64_32KEY;
    } else if (IsSwitch(a, L"reg:64")) {
      o.view = sys::KEY_WOW64_64KEY;
    } else {
      return std::nullopt;
    }
  }
  // The key is parsed after the switches, so an unknown root fails the whole parse just like a bad
  // switch.
  if (!ParseKey(o)) return std::nullopt;
  return o;
}

// One table serves both directions: names to type codes for ADD's /t, and type codes to names for
// QUERY's output.
const struct {
  const wchar_t* name;
  DWORD type;
} kTypes[] = {{L"REG_SZ", sys::REG_SZ},         {L"REG_EXPAND_SZ", sys::REG_EXPAND_SZ},
              {L"REG_MULTI_SZ", sys::REG_MULTI_SZ}, {L"REG_DWORD", sys::REG_DWORD},
              {L"REG_QWORD", sys::REG_QWORD},   {L"REG_BINARY", sys::REG_BINARY},
              {L"REG_NONE", sys::REG_NONE}};

std::wstring TypeName(DWORD type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return L"0x" + std::to_wstring(type);
}

// Exact, case-sensitive match; Parse has already uppercased /t, so "reg_dword" is found too.
std::optional<DWORD> TypeFromName(const std::wstring& name) {
  for (const auto& t : kTypes) {
    if (name == t.name) return t.type;
  }
  return std::nullopt;
}

// Two uppercase hex digits per byte, high nibble first: bytes 00 FF 10 give "00FF10", and no bytes
// give an empty string.
std::wstring Hex(const std::string& bytes) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Multi-strings are joined with a literal backslash-zero, so {a, b} prints as "a\0b". A DWORD of
// exactly 4 bytes or a QWORD of exactly 8 is copied out in host byte order and printed as
// lowercase hex without padding, e.g. 1 as "0x1"; any other size falls back to a hex dump.
std::wstring FormatData(DWORD type, const std::string& bytes) {
  wchar_t buf[32];
  switch (type) {
    case sys::REG_SZ:
    case sys::REG_EXPAND_SZ: return sys::RegBytesToString(bytes);
    case sys::REG_MULTI_SZ: {
      std::wstring out;
      for (const auto& item : sys::RegBytesToMultiString(bytes)) out += (out.empty() ? L"" : L"\\0") + item;
      return out;
    }
    case sys::REG_DWORD:
      if (bytes.size() == 4) {
        DWORD v;
        std::memcpy(&v, bytes.data(), 4);
        std::swprintf(buf, 32, L"0x%x", v);
        return buf;
      }
      return Hex(bytes);
    case sys::REG_QWORD:
      if (bytes.size() == 8) {
        unsigned long long v;
        std::memcpy(&v, bytes.data(), 8);
        std::swprintf(buf, 32, L"0x%llx", v);
        return buf;
      }
      return Hex(bytes);
    default: return Hex(bytes);
  }
}

// An empty name is the key's default value and is shown as (Default).
void PrintValue(const std::wstring& name, DWORD type, const std::string& bytes) {
  PrintLine(L"    " + (name.empty() ? std::wstring(L"(Default)") : name) + L"    " + TypeName(type) + L"    " +
            FormatData(type, bytes));
}

// Prints one key's block; with recurse, its subkeys' blocks after it. Counts matches.
void QueryKey(sys::HKEY key, const std::wstring& path, const Options& o, bool recurse, int* matches) {
  std::wstring name;
  DWORD type;
  std::string bytes;
  // The header is printed lazily, so a key without the requested named value produces no block at
  // all.
  bool headerDone = false;
  auto header = [&] {
    if (!headerDone) PrintLine(path);
    headerDone = true;
  };
  if (o.valueName) {
    // A value asked for by name is read directly and shown with the name as it is stored.
    if (sys::RegQueryNamedValue(key, o.valueName->c_str(), &name, &type, &bytes) == sys::ERROR_SUCCESS) {
      header();
      PrintValue(name, type, bytes);
      ++*matches;
    }
  } else {
    // A whole-key listing always prints its header, even when the key holds no values.
    header();
    for (DWORD i = 0; sys::RegEnumValueData(key, i, &name, &type, &bytes) == sys::ERROR_SUCCESS; ++i) {
      PrintValue(name, type, bytes);
      ++*matches;
    }
  }
  if (headerDone) PrintLine();
  std::vector<std::wstring> subkeys;
  // All subkey names are collected before any child is opened, so the enumeration of this key
  // finishes before recursion begins.
  for (DWORD i = 0; sys::RegEnumKeyName(key, i, &name) == sys::ERROR_SUCCESS; ++i) subkeys.push_back(name);
  for (const auto& sub : subkeys) {
    std::wstring subPath = path + L"\\" + sub;
    // Without /s, subkeys are only listed by path, and only in a whole-key query; a /v query lists
    // none.
    if (!recurse) {
      if (!o.valueName) PrintLine(subPath);
      continue;
    }
    sys::HKEY child;
    if (sys::RegOpenKeyEx(key, sub.c_str(), 0, sys::KEY_READ | o.view, &child) != sys::ERROR_SUCCESS) continue;
    // In a recursive whole-key query each subkey counts as a match as well as each value; a subkey
    // that fails to open is skipped and not counted.
    if (!o.valueName) ++*matches;
    QueryKey(child, subPath, o, true, matches);
    sys::RegCloseKey(child);
  }
}

int Query(const Options& o) {
  sys::HKEY key;
  LONG rc = sys::RegOpenKeyEx(o.root, o.subKey.c_str(), 0, sys::KEY_READ | o.view, &key);
  if (rc != sys::ERROR_SUCCESS) return ErrorFor(rc);
  int matches = 0;
  // Output begins with an empty line before the first key block.
  PrintLine();
  QueryKey(key, o.keyPath, o, o.recurse, &matches);
  sys::RegCloseKey(key);
  // A recursive query always reports its count and succeeds, even with zero matches; a
  // non-recursive /v query that found nothing exits 1 as "not found".
  if (o.recurse) {
    PrintLine(L"End of search: " + std::to_wstring(matches) + L" match(es) found.");
  } else if (o.valueName && matches == 0) {
    return ErrorFor(sys::ERROR_FILE_NOT_FOUND);
  }
  return 0;
}

// The prompt is flushed so it shows before the blocking read. End of input or a failed read counts
// as No, and only answers starting with y or Y count as Yes.
bool Confirm(const std::wstring& question) {
  Print(question + L" (Yes/No)? ");
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Returns nullopt when the text cannot be turned into data of the type.
std::optional<std::string> Encode(DWORD type, const std::wstring& text, const std::wstring& separator) {
  switch (type) {
    case sys::REG_SZ:
    case sys::REG_EXPAND_SZ: return sys::RegStringBytes(text);
    case sys::REG_MULTI_SZ: {
      std::vector<std::wstring> items;
      std::size_t start = 0;
      // Empty text gives zero items. Otherwise the text is split at each separator: with the
      // default separator "x\0y" gives {x, y}, and a trailing separator adds an empty last item.
      if (!text.empty()) {
        for (std::size_t pos; (pos = text.find(separator, start)) != std::wstring::npos; start = pos + separator.size())
          items.push_back(text.substr(start, pos - start));
        items.push_back(text.substr(start));
      }
      return sys::RegMultiStringBytes(items);
    }
    case sys::REG_DWORD:
    case sys::REG_QWORD: {
      // Missing data for a number type stores zero in that type's width.
      if (text.empty()) return std::string(type == sys::REG_DWORD ? 4 : 8, '\0');
      std::string narrow = sys::WideToUtf8(text);
      char* end = nullptr;
      errno = 0;
      // Base 0 accepts "0x20" as hex (32), a leading 0 as octal, and plain digits as decimal;
      // trailing text like "12x", overflow, a leading minus and DWORDs above 0xFFFFFFFF are all
      // rejected.
      unsigned long long v = std::strtoull(narrow.c_str(), &end, 0);
      if (*end != '\0' || errno || narrow[0] == '-' || (type == sys::REG_DWORD && v > 0xFFFFFFFFull))
        return std::nullopt;
      // The integer's own bytes are stored, so the layout follows host byte order: 0x20 becomes 20
      // 00 00 00 on a little-endian host.
      if (type == sys::REG_DWORD) {
        DWORD d = static_cast<DWORD>(v);
        return std::string(reinterpret_cast<const char*>(&d), 4);
      }
      return std::string(reinterpret_cast<const char*>(&v), 8);
    }
    // Every other type, such as REG_BINARY or REG_NONE, takes hex digit pairs: "00ff10" gives
    // bytes 00 FF 10. Odd-length text or any pair that is not two hex digits is rejected, and
    // empty text gives no bytes.
    default: {
      if (text.size() % 2) return std::nullopt;
      std::string out;
      for (std::size_t i = 0; i < text.size(); i += 2) {
        std::string pair = sys::WideToUtf8(text.substr(i, 2));
        char* end = nullptr;
        long b = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0' || pair.size() != 2) return std::nullopt;
        out += static_cast<char>(b);
      }
      return out;
    }
  }
}

// The type defaults to REG_SZ and missing /d means empty data. Without /v or /ve only the key is
// created or opened.
int Add(const Options& o) {
  DWORD type = sys::REG_SZ;
  if (o.type) {
    auto t = TypeFromName(*o.type);
    if (!t) return Error(L"Invalid key name or type.");
    type = *t;
  }
  std::optional<std::string> bytes;
  if (o.valueName) {
    // Data is encoded before the key is touched, so invalid data leaves the registry unchanged.
    bytes = Encode(type, o.data.value_or(L""), o.separator);
    if (!bytes) return Error(L"Invalid value specified for the data.");
  }
  sys::HKEY key;
  LONG rc = sys::RegCreateKeyEx(o.root, o.subKey.c_str(), 0, nullptr, 0, sys::KEY_ALL_ACCESS | o.view, nullptr, &key,
                                nullptr);
  if (rc != sys::ERROR_SUCCESS) return ErrorFor(rc);
  if (o.valueName) {
    DWORD oldType;
    std::string old;
    // An existing value asks before overwriting unless /f is given; a No still exits 0 after
    // printing the cancel message.
    if (!o.force && sys::RegQueryRaw(key, o.valueName->c_str(), &oldType, &old) == sys::ERROR_SUCCESS &&
        !Confirm(L"Value " + (o.valueName->empty() ? std::wstring(L"(Default)") : *o.valueName) +
                 L" exists, overwrite")) {
      sys::RegCloseKey(key);
      PrintLine(L"The operation was canceled by the user.");
      return 0;
    }
    rc = sys::RegSetValueEx(key, o.valueName->c_str(), 0, type, reinterpret_cast<const sys::BYTE*>(bytes->data()),
                            static_cast<DWORD>(bytes->size()));
  }
  // When no value was written, rc still holds RegCreateKeyEx's success code.
  sys::RegCloseKey(key);
  if (rc != sys::ERROR_SUCCESS) return ErrorFor(rc);
  PrintLine(L"The operation completed successfully.");
  return 0;
}

int Delete(const Options& o) {
  sys::HKEY key;
  // The key is opened first so a missing key fails before any prompt; deleting an already deleted
  // key exits 1.
  LONG rc = sys::RegOpenKeyEx(o.root, o.subKey.c_str(), 0, sys::KEY_ALL_ACCESS | o.view, &key);
  if (rc != sys::ERROR_SUCCESS) return ErrorFor(rc);
  if (o.valueName || o.allValues) {
    // /va takes precedence when it is given together with /v or /ve.
    std::wstring what = o.allValues ? L"all values under the registry key " + o.keyPath
                                    : L"the registry value " + (o.valueName->empty() ? L"(Default)" : *o.valueName);
    if (!o.force && !Confirm(L"Delete " + what)) {
      sys::RegCloseKey(key);
      PrintLine(L"The operation was canceled by the user.");
      return 0;
    }
    if (o.allValues) {
      std::wstring name;
      // Always index 0: each deletion shifts the remaining values down. The loop ends when no
      // value is left or the first deletion fails.
      while (rc == sys::ERROR_SUCCESS && sys::RegEnumValueData(key, 0, &name, nullptr, nullptr) == sys::ERROR_SUCCESS)
        rc = sys::RegDeleteValue(key, name.c_str());
    } else {
      rc = sys::RegDeleteValue(key, o.valueName->c_str());
    }
    sys::RegCloseKey(key);
  } else {
    sys::RegCloseKey(key);
    // An empty subkey names a whole root, which is refused as access denied.
    if (o.subKey.empty()) return ErrorFor(sys::ERROR_ACCESS_DENIED);
    if (!o.force && !Confirm(L"Permanently delete the registry key " + o.keyPath)) {
      PrintLine(L"The operation was canceled by the user.");
      return 0;
    }
    // Delete relative to the parent so the view applies to the whole path.
    auto slash = o.subKey.rfind(L'\\');
    // Split at the last backslash: "Software\T" gives parent "Software" and leaf "T"; a one-level
    // subkey opens the root itself as the parent.
    std::wstring parentPath = slash == std::wstring::npos ? L"" : o.subKey.substr(0, slash);
    std::wstring leaf = slash == std::wstring::npos ? o.subKey : o.subKey.substr(slash + 1);
    sys::HKEY parent;
    rc = sys::RegOpenKeyEx(o.root, parentPath.c_str(), 0, sys::KEY_ALL_ACCESS | o.view, &parent);
    if (rc == sys::ERROR_SUCCESS) {
      // Removes the leaf together with all its subkeys and values.
      rc = sys::RegDeleteTree(parent, leaf.c_str());
      sys::RegCloseKey(parent);
    }
  }
  if (rc != sys::ERROR_SUCCESS) return ErrorFor(rc);
  PrintLine(L"The operation completed successfully.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(sys::Utf8ToWide(argv[i]));
  // A lone /? or -? prints the usage and exits 0, whereas a usage printed after an error exits 1.
  if (args.size() == 1 && (args[0] == L"/?" || args[0] == L"-?")) {
    Usage();
    return 0;
  }
  auto o = Parse(args);
  if (!o) {
    Error(L"Invalid syntax.");
    return Usage();
  }
  if (o->operation == L"QUERY") return Query(*o);
  if (o->operation == L"ADD") return Add(*o);
  if (o->operation == L"DELETE") return Delete(*o);
  // An operation Parse accepted but none of the three, such as "frobnicate", ends here with exit
  // 1.
  Error(L"Invalid syntax.");
  return Usage();
}
