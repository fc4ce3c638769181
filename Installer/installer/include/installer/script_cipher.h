// The uninstall script's cipher: AES-128 in 128-bit output-feedback mode, key and
// vector both the 16 bytes of the key text, no padding, no header. The enciphered
// file is exactly as long as the plain script.
#pragma once
#include <string>

namespace setup {

// The format's key text; uninstall scripts written by earlier installs depend on it.
inline constexpr const char* kDefaultScriptKeyText = "7D09B5E2C48A613F";

// The key text in use: the setting CORVALO_SETUP_SCRIPT_KEY (16 characters) when
// given, else the format's key. SetScriptKeyText overrides both (empty: back to them).
std::string ScriptKeyText();
void SetScriptKeyText(const std::string& keyText);

// The transform with a key text (its first 16 bytes) and a 16-byte vector. Inputs with
// a key or vector shorter than 16 bytes give an empty result.
std::string AesOfbTransform(const std::string& bytes, const std::string& keyText, const std::string& iv);
std::string EncryptWithKey(const std::string& bytes);
std::string DecryptWithKey(const std::string& bytes);

}  // namespace setup
