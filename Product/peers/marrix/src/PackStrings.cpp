/*
 * Looks up a string by key in the UI resources, filling text and returning whether it was found.
 */
#include "marrix/PackStrings.h"

#include "skarn/UIEngine.h"

namespace marrix {

bool FindPackString(const std::wstring& key, std::wstring& text) { return GetUIRes()->FindString(key, text); }

}  // namespace marrix
