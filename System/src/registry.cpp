// The registry's key and handle API (RegOpenKeyEx and its kin): predefined roots,
// open keys as handles, the 32-bit view's redirection, HKEY_CLASSES_ROOT merged from the
// user's and the machine's classes, access rights, and enumeration by index over
// snapshots that stay valid while nothing changes. What a hive holds is kept by
// registry_store.cpp.
#include "sys/registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "handle_table.h"
#include "registry_store.h"
#include "sys/facts.h"
#include "sys/text.h"

namespace sys {

using namespace registry_store;  // NOLINT(google-build-using-namespace)

namespace {

// ---- Keys and handles ----

// One side of an open key: a key of one hive. HKEY_CLASSES_ROOT keys have two sides
// (the user's classes first, then the machine's); every other key has one.
struct Side {
    Hive hive = kHKLM;
    DbPtr db;
    std::int64_t id = 0;  // 0: the key does not exist on this side
};

// One open key as a handle points at it. A child copies its parent's merged flag, hive, path and
// sides, then looks up its own ids, so it never refers back to the parent object.
struct KeyObject {
    bool merged = false;                // a key of HKEY_CLASSES_ROOT
    Hive hive = kHKLM;                  // the hive of a plain key
    // Kept without redirection or the Software\Classes prefix; SidePath derives each side's real
    // path from it whenever a child is opened.
    std::vector<std::wstring> logical;  // the path as the caller named it, below the root
    // Chosen at each open from KEY_WOW64_32KEY or KEY_WOW64_64KEY in the mask, otherwise inherited
    // from the parent; roots start from DefaultView32.
    bool view32 = false;
    // Rights granted at open and checked by NeedAccess; a mask with MAXIMUM_ALLOWED is stored as
    // KEY_ALL_ACCESS.
    REGSAM access = KEY_ALL_ACCESS;
    // Set only on root objects from PredefinedKey, which pass every NeedAccess check, are never
    // reported deleted and are never put in the handle table.
    bool predefined = false;
    // For a merged key the user's side comes before the machine's, and that order decides which
    // side answers reads and which takes writes.
    std::vector<Side> sides;

    // Enumeration by index reads the rows once, in growing chunks, and keeps them while
    // the hive is unchanged; any change anywhere in the hive starts the reading over.
    // So a walk over n entries costs O(n) rows, not O(n^2) as an OFFSET per index would.
    struct Snapshot {
        // One pair per side. Sides are never empty, so an empty vector never equals fresh stamps
        // and the first enumeration on an object always reads from scratch.
        std::vector<std::pair<std::int64_t, std::uint64_t>> stamps;  // per side
        bool complete = false;
        // Rows asked for by the next fill: 16 after a reset, doubling up to 4096.
        int chunk = 0;
        // The index of the previous call, used to tell a continuing walk (index + 1) from a new
        // one.
        DWORD lastIndex = 0;
    };
    // Held for a whole enumeration call so two threads walking one handle do not refill or clear
    // values and children under each other.
    std::mutex enumMutex;
    Snapshot valueSnap, keySnap;
    // The id is the cursor ValuesAfter resumes from; merged rows carry id 0 because they are read
    // whole.
    std::vector<std::pair<std::int64_t, ValueRow>> values;       // id, row
    // lname is the cursor ChildrenAfter resumes from; merged entries leave it empty for the same
    // reason.
    std::vector<std::pair<std::string, std::wstring>> children;  // lname, name
};
using KeyPtr = std::shared_ptr<KeyObject>;

internal::HandleTable<KeyObject>& Handles() {
    // Allocated once and never destroyed, so handles still resolve during static destruction.
    static auto* table = new internal::HandleTable<KeyObject>(0x1000);
    return *table;
}

bool IsPredefined(HKEY key) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    // Accepts the root values PredefinedKey maps, 0x80000000 to 0x80000005, except 0x80000004.
    return v >= 0x80000000u && v <= 0x80000005u && v != 0x80000004u;
}

bool DefaultView32() { return IsWow64Process(); }

// Class paths live under Software\Classes of each hive: {"Foo"} becomes
// {"Software","Classes","Foo"}, and an empty path names the classes root itself.
std::vector<std::wstring> ClassesPath(const std::vector<std::wstring>& logical) {
    std::vector<std::wstring> p{L"Software", L"Classes"};
    p.insert(p.end(), logical.begin(), logical.end());
    return p;
}

// The path a 32-bit view actually uses: HKLM\SOFTWARE\X lands in SOFTWARE\Wow6432Node\X,
// except SOFTWARE\Classes (shared) and a path that already names Wow6432Node.
std::vector<std::wstring> Physical(Hive hive, const std::vector<std::wstring>& logical, bool view32) {
    // Only HKLM in a 32-bit view on 64-bit Windows, below a first component equal to SOFTWARE in
    // any case, is redirected; everything else keeps its path.
    if (hive != kHKLM || !view32 || !Is64BitWindows() || logical.empty() || !EqualsNoCase(logical[0], L"SOFTWARE"))
        return logical;
    if (logical.size() >= 2 && (EqualsNoCase(logical[1], L"Wow6432Node") || EqualsNoCase(logical[1], L"Classes")))
        return logical;
    std::vector<std::wstring> out = logical;
    // {"SOFTWARE","Foo"} becomes {"SOFTWARE","Wow6432Node","Foo"}; the caller's spelling of
    // SOFTWARE is kept.
    out.insert(out.begin() + 1, L"Wow6432Node");
    return out;
}

std::vector<std::wstring> SidePath(const KeyObject& k, const Side& side, const std::vector<std::wstring>& logical) {
    // Merged keys take the Software\Classes path on both sides and ignore the view.
    return k.merged ? ClassesPath(logical) : Physical(side.hive, logical, k.view32);
}

// Built anew on every Lookup of a root value, so roots keep no state between calls, their
// enumeration snapshots included.
KeyPtr PredefinedKey(HKEY key) {
    auto k = std::make_shared<KeyObject>();
    k->predefined = true;
    k->view32 = DefaultView32();
    auto v = reinterpret_cast<std::uintptr_t>(key);
    if (v == 0x80000000u) {
        k->merged = true;
        // The classes root has two sides, the user's then the machine's; either may lack
        // Software\Classes, leaving id 0 there.
        for (Hive h : {kHKCU, kHKLM}) {
            Side s{h, GetHive(h), 0};
            // A hive that cannot be opened makes the root unusable; Lookup reports it as
            // ERROR_BADDB.
            if (!s.db) return nullptr;
            std::lock_guard<std::mutex> g(s.db->mutex);
            s.id = FindPath(*s.db, ClassesPath({}));
            k->sides.push_back(s);
        }
        return k;
    }
    // 0x80000005 falls through to kHKCC; IsPredefined has already kept other values out.
    Hive h = v == 0x80000001u ? kHKCU : v == 0x80000002u ? kHKLM : v == 0x80000003u ? kHKU : kHKCC;
    k->hive = h;
    Side s{h, GetHive(h), kRootId};
    if (!s.db) return nullptr;
    k->sides.push_back(s);
    return k;
}

KeyPtr Lookup(HKEY key, LONG* error) {
    *error = ERROR_SUCCESS;
    if (IsPredefined(key)) {
        KeyPtr k = PredefinedKey(key);
        if (!k) *error = ERROR_BADDB;
        return k;
    }
    // The copied shared pointer keeps the object alive for this call even if the handle is removed
    // meanwhile.
    KeyPtr k = Handles().Find(reinterpret_cast<std::uintptr_t>(key));
    if (!k) *error = ERROR_INVALID_HANDLE;
    return k;
}

HKEY Insert(KeyPtr k) { return reinterpret_cast<HKEY>(Handles().Insert(std::move(k))); }

// Splits "A\B\C" into its components. A leading backslash is refused as Windows does;
// a trailing one is ignored.
bool SplitSubKey(const wchar_t* subKey, std::vector<std::wstring>* out) {
    out->clear();
    // A null or empty subkey gives no components, so opening it yields another handle to the same
    // key.
    if (!subKey || !*subKey) return true;
    std::wstring_view s(subKey);
    if (s.front() == L'\\') return false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find(L'\\', i);
        if (j == std::wstring_view::npos) j = s.size();
        // Two backslashes in a row give an empty component and are refused; a trailing backslash
        // ends the loop with i equal to the size, so it adds nothing.
        if (j == i) return false;  // "A\\B"
        // Components longer than 255 characters are refused.
        if (j - i > 255) return false;
        out->emplace_back(s.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

bool WriteRefused(const Side& side) { return HiveReadOnly(side.hive); }

// A plain key whose key was deleted meanwhile.
bool Deleted(const KeyObject& k) {
    // Roots and merged keys are never reported deleted; a plain key is checked by its single
    // side's id.
    if (k.merged || k.predefined) return false;
    const Side& s = k.sides[0];
    std::lock_guard<std::mutex> g(s.db->mutex);
    return !KeyExists(*s.db, s.id);
}

// Keeps only the view bits; a mask with both bits yields their sum, which OpenChild treats as
// neither and so inherits the parent's view.
REGSAM ViewOf(REGSAM sam) { return sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

// Opens (or with create, creates) the key parent\sub. *created tells whether it is new.
LONG OpenChild(const KeyObject& parent, const wchar_t* subKey, REGSAM sam, bool create, KeyPtr* out, bool* created) {
    std::vector<std::wstring> sub;
    // The path is checked before the parent, so a malformed path reports ERROR_BAD_PATHNAME even
    // under a deleted key.
    if (!SplitSubKey(subKey, &sub)) return ERROR_BAD_PATHNAME;
    if (Deleted(parent)) return ERROR_KEY_DELETED;
    auto k = std::make_shared<KeyObject>();
    k->merged = parent.merged;
    k->hive = parent.hive;
    k->logical = parent.logical;
    k->logical.insert(k->logical.end(), sub.begin(), sub.end());
    REGSAM view = ViewOf(sam);
    k->view32 = view == KEY_WOW64_32KEY ? true : view == KEY_WOW64_64KEY ? false : parent.view32;
    // Opening always succeeds for an existing key whatever rights are asked; the mask only limits
    // later calls through the new handle.
    k->access = (sam & MAXIMUM_ALLOWED) ? KEY_ALL_ACCESS : sam;
    bool any = false;
    // Every side is looked up, each under its own hive's lock; the key opens if it exists on any
    // side, so a class key found only in the machine's classes keeps the user's id at 0.
    for (const Side& ps : parent.sides) {
        Side s{ps.hive, ps.db, 0};
        std::lock_guard<std::mutex> g(s.db->mutex);
        s.id = FindPath(*s.db, SidePath(*k, s, k->logical));
        any = any || s.id != 0;
        k->sides.push_back(s);
    }
    *created = false;
    // The parent's KEY_CREATE_SUB_KEY right matters only when the key is missing and must be
    // created; roots need no right.
    if (!any) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!parent.predefined && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // New keys of HKEY_CLASSES_ROOT go to the machine's classes.
        Side& target = k->sides.back();
        // For a plain key back() is its only side; for a merged key it is the machine's.
        if (WriteRefused(target)) return ERROR_ACCESS_DENIED;
        std::lock_guard<std::mutex> g(target.db->mutex);
        // CreatePath fills target.id and *created, leaving the other sides at 0.
        LONG rc = CreatePath(*target.db, SidePath(*k, target, k->logical), &target.id, created);
        if (rc != ERROR_SUCCESS) return rc;
    }
    *out = std::move(k);
    return ERROR_SUCCESS;
}

// The side that takes writes: the first side where the key exists.
Side* WriteSide(KeyObject& k) {
    // For a merged key the user's classes take the write when the key exists there, else the
    // machine's; null when it exists on neither side.
    for (auto& s : k.sides) {
        if (s.id != 0) return &s;
    }
    return nullptr;
}

LONG NeedAccess(const KeyObject& k, REGSAM right) {
    // Every bit of right must be granted: a handle opened with KEY_READ lacks KEY_SET_VALUE and
    // gets ERROR_ACCESS_DENIED.
    return (k.predefined || (k.access & right) == right) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool FindValue(const KeyObject& k, const std::wstring& name, DWORD* type, std::string* data,
               std::wstring* stored = nullptr) {
    // Sides are searched in order, so a value in the user's classes hides one of the same name in
    // the machine's.
    for (const auto& s : k.sides) {
        if (s.id == 0) continue;
        std::lock_guard<std::mutex> g(s.db->mutex);
        if (GetValue(*s.db, s.id, name, type, data, stored)) return true;
    }
    return false;
}

// A null name and an empty name both become the empty name.
std::wstring NameOf(const wchar_t* name) { return name ? std::wstring(name) : std::wstring(); }

// Subkey names of a merged key: both sides, without duplicates (the user's spelling wins).
std::vector<std::wstring> MergedChildNames(const KeyObject& k) {
    std::map<std::wstring, std::wstring> byLower;
    // Walks the machine's side first so the user's spelling, written last, replaces it; the result
    // is ordered by lowercased name.
    for (auto it = k.sides.rbegin(); it != k.sides.rend(); ++it) {
        if (it->id == 0) continue;
        std::lock_guard<std::mutex> g(it->db->mutex);
        for (auto& n : ChildNames(*it->db, it->id)) byLower[ToLower(n)] = n;
    }
    std::vector<std::wstring> out;
    for (auto& [l, n] : byLower) out.push_back(n);
    return out;
}

std::vector<ValueRow> MergedValues(const KeyObject& k) {
    std::vector<ValueRow> out;
    // Sides in order with first name wins: the user's values come first, then the machine's values
    // not shadowed by a user's value of the same name.
    std::map<std::wstring, bool> seen;
    for (const auto& s : k.sides) {
        if (s.id == 0) continue;
        std::lock_guard<std::mutex> g(s.db->mutex);
        for (auto& v : AllValues(*s.db, s.id)) {
            if (seen.emplace(ToLower(v.name), true).second) out.push_back(std::move(v));
        }
    }
    return out;
}

// The stamps of the key's sides. Another process's commits are looked for when a walk
// starts (index 0, or not the index after the last one); during a walk it sees the
// others' data as of its start, and every change made through this process to the
// walked key at once.
std::vector<std::pair<std::int64_t, std::uint64_t>> Stamps(const KeyObject& k, const KeyObject::Snapshot& snap,
                                                           bool walkStarts, bool children) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> out;
    for (std::size_t i = 0; i < k.sides.size(); ++i) {
        const Side& side = k.sides[i];
        Db& db = *side.db;
        std::lock_guard<std::mutex> g(db.mutex);
        // A new walk, or a snapshot with fewer stamps than sides, reads each side's full KeyStamp;
        // a continuing walk keeps the first part from the snapshot and refreshes only OwnWrites.
        if (walkStarts || i >= snap.stamps.size()) {
            out.push_back(KeyStamp(db, side.id, children));
        } else {
            out.emplace_back(snap.stamps[i].first, OwnWrites(db, side.id, children));
        }
    }
    return out;
}

// Makes sure the snapshot is current and holds entry `index` if the key has one.
// fill(first, limit) reads the next rows; returns how many it added.
template <typename Fill, typename Reset>
LONG EnsureEntry(KeyObject& k, KeyObject::Snapshot& snap, std::size_t have, DWORD index, Fill fill, Reset reset) {
    // With lastIndex starting at 0, a first call at index 1 counts as continuing, but its empty
    // stamps still force a full read.
    bool walkStarts = index == 0 || index != snap.lastIndex + 1;
    snap.lastIndex = index;
    // The snapshot's address says which kind is walked: keySnap stamps children, valueSnap stamps
    // values.
    auto stamps = Stamps(k, snap, walkStarts, &snap == &k.keySnap);
    if (stamps != snap.stamps) {
        // A changed stamp may mean the key itself is gone, which is reported before any rows are
        // reread.
        if (Deleted(k)) return ERROR_KEY_DELETED;
        reset();
        have = 0;
        snap.stamps = std::move(stamps);
        snap.complete = false;
        snap.chunk = 16;
    }
    while (!snap.complete && index >= have) {
        // With 40 entries: index 0 reads 16 (chunk becomes 32); index 16 reads 24 of 32, so the
        // list is complete and holds 40; index 40 then gives ERROR_NO_MORE_ITEMS.
        std::size_t added = fill(have == 0, snap.chunk);
        have += added;
        // A short read means the store has no more rows after the cursor.
        if (added < static_cast<std::size_t>(snap.chunk)) snap.complete = true;
        snap.chunk = std::min(snap.chunk * 2, 4096);
    }
    return index < have ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
}

LONG EnumKeyName(HKEY key, DWORD index, std::wstring* name) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_ENUMERATE_SUB_KEYS)) return a;
    // Roots come back fresh from Lookup, so walking a root rereads its rows from the start on each
    // call.
    std::lock_guard<std::mutex> g(k->enumMutex);
    auto fill = [&](bool first, int limit) -> std::size_t {
        // A merged fill runs only once per reset: it marks the list complete itself, and the
        // container is empty then, so its size is the number added.
        if (k->merged) {
            // Both sides merged: read whole at once.
            k->keySnap.complete = true;
            for (auto& n : MergedChildNames(*k)) k->children.emplace_back(std::string(), n);
            return k->children.size();
        }
        const Side& s = k->sides[0];
        std::size_t before = k->children.size();
        std::lock_guard<std::mutex> gs(s.db->mutex);
        // Resumes after the last lname already held, so each row is read once per snapshot.
        ChildrenAfter(*s.db, s.id, first ? std::string() : k->children.back().first, first, limit, &k->children);
        return k->children.size() - before;
    };
    LONG rc = EnsureEntry(*k, k->keySnap, k->children.size(), index, fill, [&] { k->children.clear(); });
    if (rc == ERROR_SUCCESS) *name = k->children[index].second;
    return rc;
}

LONG EnumValueRow(HKEY key, DWORD index, ValueRow* row) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_QUERY_VALUE)) return a;
    std::lock_guard<std::mutex> g(k->enumMutex);
    auto fill = [&](bool first, int limit) -> std::size_t {
        if (k->merged) {
            k->valueSnap.complete = true;
            for (auto& v : MergedValues(*k)) k->values.emplace_back(0, std::move(v));
            return k->values.size();
        }
        const Side& s = k->sides[0];
        std::size_t before = k->values.size();
        std::lock_guard<std::mutex> gs(s.db->mutex);
        // Resumes after the last row's id, the same way children resume by lname.
        ValuesAfter(*s.db, s.id, first ? 0 : k->values.back().first, limit, &k->values);
        return k->values.size() - before;
    };
    LONG rc = EnsureEntry(*k, k->valueSnap, k->values.size(), index, fill, [&] { k->values.clear(); });
    // The row is copied out while enumMutex is still held, so a later refill cannot change it
    // under the caller.
    if (rc == ERROR_SUCCESS) *row = k->values[index].second;
    return rc;
}

// Copies a name into a caller's character buffer as RegEnum*W do.
LONG CopyName(const std::wstring& n, wchar_t* buf, DWORD* chars) {
    // No count pointer means nowhere to report a size, so the call is refused.
    if (!chars) return ERROR_INVALID_PARAMETER;
    // The size check counts the terminator but the reported count does not: "Run" in a 3-character
    // buffer gives ERROR_MORE_DATA and 3; a 4-character buffer gets "Run" and its terminator, and
    // 3.
    if (!buf || *chars < n.size() + 1) {
        *chars = static_cast<DWORD>(n.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(buf, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    *chars = static_cast<DWORD>(n.size());
    return ERROR_SUCCESS;
}

LONG CopyData(const std::string& data, BYTE* buf, DWORD* bytes) {
    // Neither pointer asks for nothing and succeeds; a buffer without a size is refused.
    if (!bytes) return buf ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // No buffer is a size query: the size is reported with ERROR_SUCCESS, not ERROR_MORE_DATA.
    if (!buf) {
        *bytes = static_cast<DWORD>(data.size());
        return ERROR_SUCCESS;
    }
    if (*bytes < data.size()) {
        *bytes = static_cast<DWORD>(data.size());
        return ERROR_MORE_DATA;
    }
    // Registry data is bytes: a string value carries its own terminator in data.
    if (!data.empty()) std::memcpy(buf, data.data(), data.size());  // NOLINT(bugprone-not-null-terminated-result)
    *bytes = static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
}

LONG DeleteKeyImpl(HKEY key, const wchar_t* subKey, REGSAM sam, bool tree, bool keepSelf) {
    LONG err;
    KeyPtr parent = Lookup(key, &err);
    if (!parent) return err;
    KeyPtr k;
    bool created;
    if (keepSelf) {
        // RegDeleteTree with an empty subkey empties the key itself, so only its existence is
        // checked.
        if (Deleted(*parent)) return ERROR_KEY_DELETED;
        k = parent;
    } else {
        // A root cannot be deleted through an empty subkey; an opened key with an empty subkey
        // names itself and is deleted.
        if ((!subKey || !*subKey) && parent->predefined) return ERROR_ACCESS_DENIED;
        // The child is opened with at least KEY_READ and with the caller's view bits, so a 32-bit
        // view deletes the redirected key.
        if (LONG rc = OpenChild(*parent, subKey, sam | KEY_READ, false, &k, &created)) return rc;
        // The hive root reached as a child with an empty path is kept from deletion.
        if (k->logical.empty()) return ERROR_ACCESS_DENIED;  // a hive's root
    }
    // A merged key: the user's key goes first; a tree deletion takes both.
    bool any = false;
    for (auto& s : k->sides) {
        if (s.id == 0) continue;
        if (WriteRefused(s)) return ERROR_ACCESS_DENIED;
        std::lock_guard<std::mutex> g(s.db->mutex);
        LONG rc = DeleteKeyRows(*s.db, s.id, tree, keepSelf);
        if (rc != ERROR_SUCCESS) return rc;
        any = true;
        // A single-key delete stops at the first side that has the key, the user's for a merged
        // key; a tree delete goes on to every side.
        if (!tree) break;
    }
    // ERROR_FILE_NOT_FOUND means no side held the key.
    return any ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

}  // namespace

// ---- Public API ----

LONG RegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD, wchar_t*, DWORD, REGSAM sam, const void*, HKEY* result,
                    DWORD* disposition) {
    // *result is cleared before any other check, so it is null on every failure.
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    LONG err;
    KeyPtr parent = Lookup(key, &err);
    if (!parent) return err;
    KeyPtr k;
    bool created = false;
    if (LONG rc = OpenChild(*parent, subKey, sam, true, &k, &created)) return rc;
    // Set only on success; existing keys report REG_OPENED_EXISTING_KEY.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Insert(std::move(k));
    return ERROR_SUCCESS;
}

LONG RegCreateKey(HKEY key, const wchar_t* subKey, HKEY* result) {
    // The reserved, class, option and security arguments are ignored, here as in RegCreateKeyEx
    // itself.
    return RegCreateKeyEx(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LONG RegOpenKeyEx(HKEY key, const wchar_t* subKey, DWORD, REGSAM sam, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    LONG err;
    KeyPtr parent = Lookup(key, &err);
    if (!parent) return err;
    KeyPtr k;
    bool created;
    if (LONG rc = OpenChild(*parent, subKey, sam, false, &k, &created)) return rc;
    *result = Insert(std::move(k));
    return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY key, const wchar_t* subKey, HKEY* result) {
    return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCloseKey(HKEY key) {
    // Roots live in no table, so closing one succeeds and changes nothing.
    if (IsPredefined(key)) return ERROR_SUCCESS;
    return Handles().Remove(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataBytes) {
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    DWORD t = REG_NONE;
    std::string bytes;
    // The whole value is read first, then CopyData fits it to the caller's buffer, so *type is set
    // even when the data does not fit.
    if (LONG rc = RegQueryNamedValue(key, valueName, nullptr, &t, &bytes)) return rc;
    if (type) *type = t;
    return CopyData(bytes, data, dataBytes);
}

LONG RegSetValueEx(HKEY key, const wchar_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
    // A null pointer with 0 bytes stores an empty value.
    if (!data && dataBytes) return ERROR_INVALID_PARAMETER;
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_SET_VALUE)) return a;
    // With no side holding the key, there is nowhere to write, and the key counts as deleted.
    Side* s = WriteSide(*k);
    if (!s) return ERROR_KEY_DELETED;
    // Only the hive of the side that takes the write is checked.
    if (WriteRefused(*s)) return ERROR_ACCESS_DENIED;
    std::string bytes(reinterpret_cast<const char*>(data), dataBytes);
    std::lock_guard<std::mutex> g(s->db->mutex);
    return SetValue(*s->db, s->id, NameOf(valueName), type, bytes);
}

LONG RegDeleteValue(HKEY key, const wchar_t* valueName) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_SET_VALUE)) return a;
    if (Deleted(*k)) return ERROR_KEY_DELETED;
    // The first side holding the value loses it; a value of the same name on a later side of a
    // merged key stays.
    for (auto& s : k->sides) {
        if (s.id == 0) continue;
        DWORD t;
        std::string d;
        {
            std::lock_guard<std::mutex> g(s.db->mutex);
            if (!GetValue(*s.db, s.id, NameOf(valueName), &t, &d)) continue;
        }
        // The lock is dropped before this check and taken again for the delete.
        if (WriteRefused(s)) return ERROR_ACCESS_DENIED;
        std::lock_guard<std::mutex> g(s.db->mutex);
        return DeleteValue(*s.db, s.id, NameOf(valueName));
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKey(HKEY key, const wchar_t* subKey) { return DeleteKeyImpl(key, subKey, 0, false, false); }

LONG RegDeleteKeyEx(HKEY key, const wchar_t* subKey, REGSAM sam, DWORD) {
    // Only the view bits reach the delete; the open inside it adds KEY_READ.
    return DeleteKeyImpl(key, subKey, ViewOf(sam), false, false);
}

LONG RegDeleteTree(HKEY key, const wchar_t* subKey) {
    // An empty subkey deletes the key's contents and keeps the key.
    bool self = !subKey || !*subKey;
    return DeleteKeyImpl(key, subKey, 0, true, self);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD*, wchar_t* keyClass, DWORD* classChars,
                  void*) {
    std::wstring n;
    if (LONG rc = EnumKeyName(key, index, &n)) return rc;
    // Keys have no class here: a class buffer with room gets an empty string, and its count
    // becomes 0.
    if (keyClass && classChars && *classChars) keyClass[0] = 0;
    if (classChars) *classChars = 0;
    return CopyName(n, name, nameChars);
}

LONG RegEnumKey(HKEY key, DWORD index, wchar_t* name, DWORD nameChars) {
    // The count is passed by address only for this call; its updated value is not returned to the
    // caller.
    return RegEnumKeyEx(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameChars, DWORD*, DWORD* type, BYTE* data,
                  DWORD* dataBytes) {
    ValueRow row;
    if (LONG rc = EnumValueRow(key, index, &row)) return rc;
    // The type is written before the name is copied, so it is set even when the name buffer is too
    // small.
    if (type) *type = row.type;
    LONG nameRc = CopyName(row.name, valueName, valueNameChars);
    // A name that does not fit returns before the data is copied or sized.
    if (nameRc != ERROR_SUCCESS) return nameRc;
    return CopyData(row.data, data, dataBytes);
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values, DWORD* maxValueNameChars,
                     DWORD* maxValueBytes) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    // Counting subkeys is guarded by KEY_QUERY_VALUE, not KEY_ENUMERATE_SUB_KEYS.
    if (LONG a = NeedAccess(*k, KEY_QUERY_VALUE)) return a;
    if (Deleted(*k)) return ERROR_KEY_DELETED;
    DWORD nk = 0, mk = 0, nv = 0, mvn = 0, mvb = 0;
    // Merged counts come from the deduplicated lists, so a class present on both sides counts
    // once; lengths are in characters, data sizes in bytes.
    if (k->merged) {
        for (auto& n : MergedChildNames(*k)) {
            ++nk;
            mk = std::max<DWORD>(mk, static_cast<DWORD>(n.size()));
        }
        for (auto& v : MergedValues(*k)) {
            ++nv;
            mvn = std::max<DWORD>(mvn, static_cast<DWORD>(v.name.size()));
            mvb = std::max<DWORD>(mvb, static_cast<DWORD>(v.data.size()));
        }
    } else {
        const Side& s = k->sides[0];
        Db& db = *s.db;
        std::lock_guard<std::mutex> g(db.mutex);
        const Db::Counts children = ChildCounts(db, s.id);
        const Db::Counts values = ValueCounts(db, s.id);
        nk = children.count;
        mk = children.maxName;
        nv = values.count;
        mvn = values.maxName;
        mvb = values.maxData;
    }
    if (subKeys) *subKeys = nk;
    if (maxSubKeyChars) *maxSubKeyChars = mk;
    if (values) *values = nv;
    if (maxValueNameChars) *maxValueNameChars = mvn;
    if (maxValueBytes) *maxValueBytes = mvb;
    return ERROR_SUCCESS;
}

// ---- Helpers ----

std::string RegStringBytes(const std::wstring& text) {
    // UTF-16LE plus two zero bytes: L"ab" becomes 6 bytes.
    std::string b = WideToUtf16Le(text);
    b.append(2, '\0');
    return b;
}

std::string RegMultiStringBytes(const std::vector<std::wstring>& items) {
    std::string b;
    for (const auto& i : items) b += RegStringBytes(i);
    // A final empty string ends the list: {L"a", L"b"} becomes 10 bytes, an empty list 2. An empty
    // item also writes just a terminator, which RegBytesToMultiString reads as the end.
    b.append(2, '\0');
    return b;
}

std::wstring RegBytesToString(const std::string& bytes) {
    std::size_t n = 0;
    while (n + 1 < bytes.size() && !(bytes[n] == 0 && bytes[n + 1] == 0)) n += 2;
    return Utf16LeToWide(std::string_view(bytes).substr(0, n));
}

std::vector<std::wstring> RegBytesToMultiString(const std::string& bytes) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    // Only even offsets are tested, so a zero byte pair spanning two units is not taken for a
    // terminator.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            if (i == start) break;  // the empty string that ends the list
            out.push_back(Utf16LeToWide(std::string_view(bytes).substr(start, i - start)));
            start = i + 2;
        }
    }
    // Taken only when no item was terminated and the data does not start with a zero unit, e.g.
    // "ab" stored without any terminator.
    if (start + 1 < bytes.size() && out.empty() && bytes.size() >= 2 && !(bytes[0] == 0 && bytes[1] == 0)) {
        // A list without any terminator.
        out.push_back(Utf16LeToWide(std::string_view(bytes).substr(start)));
    }
    return out;
}

LONG RegQueryRaw(HKEY key, const wchar_t* valueName, DWORD* type, std::string* bytes) {
    DWORD size = 0;
    DWORD t = REG_NONE;
    // Size first, then data; if the value grew between the two calls the pair is retried, up to 8
    // times before ERROR_MORE_DATA.
    for (int attempt = 0; attempt < 8; ++attempt) {
        LONG rc = RegQueryValueEx(key, valueName, nullptr, &t, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        bytes->assign(size, '\0');
        rc = RegQueryValueEx(key, valueName, nullptr, &t, reinterpret_cast<BYTE*>(bytes->data()), &size);
        if (rc == ERROR_MORE_DATA) continue;  // grew meanwhile
        if (rc != ERROR_SUCCESS) return rc;
        // Trims to the size the second call reported, which may be smaller than the first.
        bytes->resize(size);
        if (type) *type = t;
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LONG RegQueryString(HKEY key, const wchar_t* valueName, std::wstring* value, DWORD maxBytes, DWORD* type) {
    DWORD t;
    std::string bytes;
    if (LONG rc = RegQueryRaw(key, valueName, &t, &bytes)) return rc;
    if (type) *type = t;
    // *type is written before the type check, so a caller learns the actual type even when the
    // call fails.
    if (t != REG_SZ && t != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    // maxBytes 0 means no limit; the limit counts raw bytes including the terminator.
    if (maxBytes && bytes.size() > maxBytes) return ERROR_MORE_DATA;
    *value = RegBytesToString(bytes);
    return ERROR_SUCCESS;
}

LONG RegQueryMultiString(HKEY key, const wchar_t* valueName, std::vector<std::wstring>* value) {
    DWORD t;
    std::string bytes;
    if (LONG rc = RegQueryRaw(key, valueName, &t, &bytes)) return rc;
    if (t != REG_MULTI_SZ) return ERROR_UNSUPPORTED_TYPE;
    *value = RegBytesToMultiString(bytes);
    return ERROR_SUCCESS;
}

namespace {
template <typename T>
LONG QueryNumber(HKEY key, const wchar_t* valueName, DWORD wantType, T* value) {
    DWORD t;
    std::string bytes;
    if (LONG rc = RegQueryRaw(key, valueName, &t, &bytes)) return rc;
    // The size must match exactly: an 8-byte REG_DWORD or a 4-byte REG_QWORD is refused.
    if (t != wantType || bytes.size() != sizeof(T)) return ERROR_UNSUPPORTED_TYPE;
    std::memcpy(value, bytes.data(), sizeof(T));
    return ERROR_SUCCESS;
}
}  // namespace

LONG RegQueryDword(HKEY key, const wchar_t* valueName, DWORD* value) {
    return QueryNumber(key, valueName, REG_DWORD, value);
}

LONG RegQueryQword(HKEY key, const wchar_t* valueName, ULONGLONG* value) {
    return QueryNumber(key, valueName, REG_QWORD, value);
}

LONG RegSetString(HKEY key, const wchar_t* valueName, const std::wstring& value, DWORD type) {
    // The stored data includes its terminator, as RegQueryString expects when it reads back.
    std::string b = RegStringBytes(value);
    return RegSetValueEx(key, valueName, 0, type, reinterpret_cast<const BYTE*>(b.data()),
                         static_cast<DWORD>(b.size()));
}

LONG RegSetMultiString(HKEY key, const wchar_t* valueName, const std::vector<std::wstring>& value) {
    std::string b = RegMultiStringBytes(value);
    return RegSetValueEx(key, valueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(b.data()),
                         static_cast<DWORD>(b.size()));
}

LONG RegSetDword(HKEY key, const wchar_t* valueName, DWORD value) {
    // The number is stored in this machine's byte order, which QueryNumber copies back unchanged.
    return RegSetValueEx(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG RegSetQword(HKEY key, const wchar_t* valueName, ULONGLONG value) {
    return RegSetValueEx(key, valueName, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG RegEnumKeyName(HKEY key, DWORD index, std::wstring* name) { return EnumKeyName(key, index, name); }

LONG RegQueryNamedValue(HKEY key, const wchar_t* valueName, std::wstring* storedName, DWORD* type, std::string* bytes) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_QUERY_VALUE)) return a;
    if (Deleted(*k)) return ERROR_KEY_DELETED;
    DWORD t = REG_NONE;
    std::string data;
    std::wstring stored;
    // The stored spelling is fetched only when asked for, and comes from the first side that holds
    // the value.
    if (!FindValue(*k, NameOf(valueName), &t, &data, storedName ? &stored : nullptr)) return ERROR_FILE_NOT_FOUND;
    if (storedName) *storedName = std::move(stored);
    if (type) *type = t;
    if (bytes) *bytes = std::move(data);
    return ERROR_SUCCESS;
}

// Forwards the store's count, for tests to measure how many statements a call costs.
std::uint64_t RegistryStatementStepsForTest() { return registry_store::StatementSteps(); }

LONG RegEnumValueData(HKEY key, DWORD index, std::wstring* name, DWORD* type, std::string* bytes) {
    ValueRow row;
    if (LONG rc = EnumValueRow(key, index, &row)) return rc;
    if (name) *name = row.name;
    if (type) *type = row.type;
    if (bytes) *bytes = std::move(row.data);
    return ERROR_SUCCESS;
}

namespace {
// Opens root\subKey for reading, runs one query on it and closes it again.
template <typename T, typename Query>
std::optional<T> QueryByPath(HKEY root, const std::wstring& subKey, const std::wstring& valueName, REGSAM view,
                             Query query) {
    HKEY k;
    // View bits are added to KEY_READ, so a caller can read the other view's key.
    if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return std::nullopt;
    T value{};
    LONG rc = query(k, valueName.c_str(), &value);
    // The key is closed whatever the query returned; every failure, open or query, becomes nullopt
    // and its code is lost.
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return value;
}
}  // namespace

std::optional<std::wstring> RegGetString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                                         REGSAM view) {
    // The lambda passes only three arguments, leaving RegQueryString's other parameters to their
    // declared defaults.
    return QueryByPath<std::wstring>(root, subKey, valueName, view,
                                     [](HKEY k, const wchar_t* n, std::wstring* v) { return RegQueryString(k, n, v); });
}

std::optional<DWORD> RegGetDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, REGSAM view) {
    return QueryByPath<DWORD>(root, subKey, valueName, view, RegQueryDword);
}

HKEY RegRootFromName(const std::wstring& name) {
    static const struct {
        const wchar_t* shortName;
        const wchar_t* longName;
        HKEY key;
    } roots[] = {
        {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {L"HKU", L"HKEY_USERS", HKEY_USERS},
        {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& r : roots) {
        // Short and long names both match, in any case; anything else gives nullptr.
        if (EqualsNoCase(name, r.shortName) || EqualsNoCase(name, r.longName)) return r.key;
    }
    return nullptr;
}

std::wstring RegRootName(HKEY root) {
    // Only the five root values have names; an opened key's handle gives an empty string.
    if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
    if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
    if (root == HKEY_USERS) return L"HKEY_USERS";
    if (root == HKEY_CURRENT_CONFIG) return L"HKEY_CURRENT_CONFIG";
    return L"";
}

void SetRegistryHiveReadOnlyForTest(HKEY root, bool readOnly) {
    // HKEY_CLASSES_ROOT has no setting of its own: its sides are HKCU and HKLM, so their settings
    // govern its writes.
    if (root == HKEY_LOCAL_MACHINE) registry_store::SetHiveReadOnly(kHKLM, readOnly);
    if (root == HKEY_CURRENT_USER) registry_store::SetHiveReadOnly(kHKCU, readOnly);
    if (root == HKEY_USERS) registry_store::SetHiveReadOnly(kHKU, readOnly);
    if (root == HKEY_CURRENT_CONFIG) registry_store::SetHiveReadOnly(kHKCC, readOnly);
}

}  // namespace sys
