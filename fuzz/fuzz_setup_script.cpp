// The setup program's scripts: setup.ini (JSON) and the enciphered uninst.ini, read as
// the controller reads them for an install and for an uninstall.
// Property: deciphering what was enciphered gives the text back.
#include "fuzz_support.h"
#include "installer/script_cipher.h"
#include "installer/setup_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Prefix();
  if (size == 0) return 0;
  // The first byte chooses the form: enciphered or plain.
  const std::string rest = fuzz::Bytes(data + 1, size - 1);
  const std::string script = (data[0] & 1) ? setup::DecryptWithKey(rest) : rest;
  fuzz::Check(setup::DecryptWithKey(setup::EncryptWithKey(rest)) == rest, "the cipher round-trips");
  auto manager = std::make_shared<SetupManager>();
  manager->SetScript(script);
  manager->LoadInstallScript();
  manager->LoadUninstallScript();
  return 0;
}
