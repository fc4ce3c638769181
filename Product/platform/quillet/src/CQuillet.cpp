/*
 * Hands out one lazily made CQuillet through a SingleInstance and counts Init calls in a
 * process-wide atomic, so IsInitialized is true once any Init has run.
 */
#include "quillet/CQuillet.h"

#include <atomic>

#include "hesper/SingleInstance.h"

namespace {
std::atomic<int> g_initCount{0};
constinit SingleInstance<CQuillet> g_instance{SingleInstanceEnd::AtExitNewestFirst};
}  // namespace

CQuillet* CQuillet::GetInstance() {
    return g_instance.Get([] { return new CQuillet(); });
}

bool CQuillet::Init() {
    g_initCount.fetch_add(1);
    return true;
}

bool CQuillet::IsInitialized() const { return g_initCount.load() > 0; }
int CQuillet::GetInitCount() const { return g_initCount.load(); }
