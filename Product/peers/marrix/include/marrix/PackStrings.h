// Where BaseUI::LoadStringW looks after its own table: the string tables of the
// user-interface resource packs that the window library has loaded.
#pragma once
#include <string>

namespace marrix {

// The text of key in the loaded packs; false when no pack has it.
bool FindPackString(const std::wstring& key, std::wstring& text);

}  // namespace marrix
