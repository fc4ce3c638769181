// User-interface texts by string key.
#pragma once
#include <functional>
#include <map>
#include <string>

class BaseUI {
public:
    // The text of the key in the loaded string table, else in the string tables of the
    // loaded resource packs; the key itself when neither has it.
    static std::wstring LoadStringW(const std::wstring& key);

    // Replaces the string table (the shell loads it from the resource packs).
    static void SetStringTable(std::map<std::wstring, std::wstring> table);
    // Calls hook with every key that LoadStringW is asked for, before it looks the key up
    // (tests list the keys a piece of code uses this way); an empty hook removes it.
    static void SetLoadStringHook(std::function<void(const std::wstring& key)> hook);
    // Writes the image scaled to width x height as a PNG file at target (a Windows path);
    // false when the image cannot be read (only PNG images are read) or the file not
    // written. mode is the library's scaling mode (1: fill the size).
    static bool ResizeImage(const std::wstring& image, int width, int height, const std::wstring& target, int mode);
};
