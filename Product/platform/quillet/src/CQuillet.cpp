#include "quillet/CQuillet.h"

#include <atomic>

namespace {
std::atomic<int> g_initCount{0};
}  // namespace

CQuillet* CQuillet::GetInstance() {
    static CQuillet instance;
    return &instance;
}

bool CQuillet::Init() {
    g_initCount.fetch_add(1);
    return true;
}

bool CQuillet::IsInitialized() const { return g_initCount.load() > 0; }
int CQuillet::GetInitCount() const { return g_initCount.load(); }
