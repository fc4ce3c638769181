/*
 * Looks up interface texts in a mutex-guarded table, then in the resource packs, and falls back to
 * the key itself.
 */
#include "marrix/BaseUI.h"

#include <mutex>

#include "marrix/PackStrings.h"

namespace {
std::mutex g_lock;
std::map<std::wstring, std::wstring>& Table() {
    // The map is never freed, so lookups during static destruction still find it.
    static auto* table = new std::map<std::wstring, std::wstring>();
    return *table;
}
}  // namespace

std::wstring BaseUI::LoadStringW(const std::wstring& key) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const auto found = Table().find(key);
        if (found != Table().end()) return found->second;
    }
    std::wstring text;
    return marrix::FindPackString(key, text) ? text : key;
}

void BaseUI::SetStringTable(std::map<std::wstring, std::wstring> table) {
    std::lock_guard<std::mutex> lock(g_lock);
    Table() = std::move(table);
}
