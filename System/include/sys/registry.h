// The registry, with the Win32 calling conventions: keys are opened relative to a
// predefined root or an open key, results are Win32 error numbers (ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA, ...).
//
// Hives live in the prefix's registry/ folder, one SQLite database each (HKLM, HKCU,
// HKU, HKCC), so several processes read and write at once and a writer killed in the
// middle leaves the store consistent. HKEY_CLASSES_ROOT is the merged view of
// HKCU\Software\Classes over HKLM\Software\Classes.
//
// Key and value names are compared without regard to case and keep the case they were
// created with. Subkeys enumerate in name order, values in the order they were created.
//
// Data crosses RegQueryValueEx/RegSetValueEx as the stored bytes, exactly as Windows
// keeps them: strings (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are UTF-16LE with their
// terminator, so sizes are what Windows reports. Use the RegQueryString/RegSetString
// helpers below to move std::wstring text in and out.
//
// Views: our programs are 32-bit programs on 64-bit Windows, so by default HKLM\SOFTWARE
// is redirected to HKLM\SOFTWARE\Wow6432Node (SOFTWARE\Classes is shared, a path that
// already names Wow6432Node is left alone). KEY_WOW64_64KEY / KEY_WOW64_32KEY choose a
// view explicitly; a key opened from an open key inherits that key's view.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/wintypes.h"

namespace sys {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000005u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights and views.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

// RegCreateKeyExW (reserved, class and security arguments are accepted and ignored).
LONG RegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* keyClass, DWORD options,
                    REGSAM sam, const void* securityAttributes, HKEY* result, DWORD* disposition);
LONG RegCreateKey(HKEY key, const wchar_t* subKey, HKEY* result);  // KEY_ALL_ACCESS
LONG RegOpenKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegOpenKey(HKEY key, const wchar_t* subKey, HKEY* result);    // KEY_ALL_ACCESS
LONG RegCloseKey(HKEY key);

// RegQueryValueExW: null data asks for the size; a buffer smaller than the data gives
// ERROR_MORE_DATA with the needed size in *dataBytes. A null or empty name is the
// key's default value.
LONG RegQueryValueEx(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* dataBytes);
LONG RegSetValueEx(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataBytes);
LONG RegDeleteValue(HKEY key, const wchar_t* valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED while it has some, as Windows).
LONG RegDeleteKey(HKEY key, const wchar_t* subKey);
LONG RegDeleteKeyEx(HKEY key, const wchar_t* subKey, REGSAM sam, DWORD reserved);
// Deletes the subkey with everything below it; a null subKey empties the key itself
// (its values and subkeys) and keeps it.
LONG RegDeleteTree(HKEY key, const wchar_t* subKey);

// RegEnumKeyExW: *nameChars is the buffer size in characters on entry and the name's
// length without terminator on return. ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* reserved, wchar_t* keyClass,
                  DWORD* classChars, void* lastWriteTime);
LONG RegEnumKey(HKEY key, DWORD index, wchar_t* name, DWORD nameChars);
LONG RegEnumValue(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameChars, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* dataBytes);
// RegQueryInfoKeyW's counts and maxima (any pointer may be null). Name lengths are in
// characters, data in bytes.
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values, DWORD* maxValueNameChars,
                     DWORD* maxValueBytes);

// ---- Helpers for wide text and numbers (same rules, same error numbers) ----

// Reads REG_SZ / REG_EXPAND_SZ (no expansion) as text without its terminator.
// maxBytes, when not 0, is the caller's byte limit: larger data gives ERROR_MORE_DATA.
// Other types give ERROR_UNSUPPORTED_TYPE.
LONG RegQueryString(HKEY key, const wchar_t* valueName, std::wstring* value, DWORD maxBytes = 0,
                    DWORD* type = nullptr);
LONG RegQueryMultiString(HKEY key, const wchar_t* valueName, std::vector<std::wstring>* value);
LONG RegQueryDword(HKEY key, const wchar_t* valueName, DWORD* value);
LONG RegQueryQword(HKEY key, const wchar_t* valueName, ULONGLONG* value);
// Any value as its type and stored bytes.
LONG RegQueryRaw(HKEY key, const wchar_t* valueName, DWORD* type, std::string* bytes);

// Writes the text as UTF-16LE with its terminator (2 x (UTF-16 length + 1) bytes).
LONG RegSetString(HKEY key, const wchar_t* valueName, const std::wstring& value, DWORD type = REG_SZ);
LONG RegSetMultiString(HKEY key, const wchar_t* valueName, const std::vector<std::wstring>& value);
LONG RegSetDword(HKEY key, const wchar_t* valueName, DWORD value);
LONG RegSetQword(HKEY key, const wchar_t* valueName, ULONGLONG value);

// Enumeration into std::wstring (no length limit).
LONG RegEnumKeyName(HKEY key, DWORD index, std::wstring* name);
LONG RegEnumValueData(HKEY key, DWORD index, std::wstring* name, DWORD* type, std::string* bytes);
// One value by name (any case) with the name as it is stored, its type and bytes.
LONG RegQueryNamedValue(HKEY key, const wchar_t* valueName, std::wstring* storedName, DWORD* type,
                        std::string* bytes);

// One value read by path: RegOpenKeyEx(root, subKey, KEY_READ | view) + RegQueryString.
std::optional<std::wstring> RegGetString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                                         REGSAM view = 0);
std::optional<DWORD> RegGetDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                                 REGSAM view = 0);

// Converts between text and the stored bytes of string types.
std::string RegStringBytes(const std::wstring& text);                     // with terminator
std::string RegMultiStringBytes(const std::vector<std::wstring>& items);  // with both terminators
std::wstring RegBytesToString(const std::string& bytes);                  // up to the first terminator
std::vector<std::wstring> RegBytesToMultiString(const std::string& bytes);

// Root names: "HKLM", "HKEY_LOCAL_MACHINE", ... -> the predefined key (null if unknown),
// and a predefined key -> "HKEY_LOCAL_MACHINE".
HKEY RegRootFromName(const std::wstring& name);
std::wstring RegRootName(HKEY root);

// Tests: a hive that refuses writes with ERROR_ACCESS_DENIED (as HKLM does for a program
// that is not elevated). HKEY_CLASSES_ROOT writes follow the hive they land in.
void SetRegistryHiveReadOnlyForTest(HKEY root, bool readOnly);
// Tests: the statement steps the store has run so far in this process, a measure of the
// rows a call visits that does not depend on the machine's speed.
std::uint64_t RegistryStatementStepsForTest();

}  // namespace sys
