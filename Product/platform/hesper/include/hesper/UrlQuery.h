// Reading "key=value&key=value" texts, as addresses and link parameters carry them.
#pragma once
#include <map>
#include <string>

// Splits text at "&"; every part with a "=" gives a key (the text before the first "=",
// case kept) and a value (the text after it, URL-decoded as UTF-8). A later key replaces
// an earlier value; a part without "=" is skipped. The text is taken as it is: a caller
// that has a whole address passes what follows its "?".
std::map<std::wstring, std::wstring> ParseQueryPairs(const std::wstring& text);
