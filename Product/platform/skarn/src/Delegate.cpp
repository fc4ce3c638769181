/*
 * Keeps an event's handlers in a list created on first add: += stores a copy, -= removes the first
 * handler whose GetObjectW matches, and calling runs a snapshot of the handlers and returns true
 * only when each of them returned true.
 */
#include <algorithm>

#include "skarn/UIBase.h"

CEventDelegate& CEventDelegate::operator+=(const DelegateEventBase& d) {
    if (!m_delegates) m_delegates = std::make_unique<std::vector<std::unique_ptr<DelegateEventBase>>>();
    m_delegates->emplace_back(d.Copy());
    return *this;
}

CEventDelegate& CEventDelegate::operator-=(const DelegateEventBase& d) {
    if (!m_delegates) return *this;
    const auto found = std::find_if(m_delegates->begin(), m_delegates->end(),
                                    [&](const auto& p) { return p->GetObjectW() == d.GetObjectW(); });
    if (found != m_delegates->end()) m_delegates->erase(found);
    return *this;
}

bool CEventDelegate::operator()(TEventUI* pEvent) {
    bool all = true;
    if (!m_delegates) return all;
    // A delegate may add or remove delegates; run over the ones present at the start.
    std::vector<DelegateEventBase*> current;
    for (const auto& d : *m_delegates) current.push_back(d.get());
    // Invoke comes before && so every handler still runs after one has returned false.
    for (DelegateEventBase* d : current) all = d->Invoke(pEvent) && all;
    return all;
}
