// The window library's XML layouts (from resource packs on disk).
#include <functional>

#include "Resources.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skarn_detail::XmlElement root;
  if (!skarn_detail::ParseXml(fuzz::Bytes(data, size), root)) return 0;
  // Walk the tree as the control builder does.
  std::size_t elements = 0;
  std::function<void(const skarn_detail::XmlElement&)> walk = [&](const skarn_detail::XmlElement& e) {
    ++elements;
    e.Attribute(L"name");
    for (const auto& child : e.children) walk(child);
  };
  walk(root);
  fuzz::Check(elements >= 1, "a parsed layout has its root");
  return 0;
}
