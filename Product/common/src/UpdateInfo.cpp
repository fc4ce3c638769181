/*
 * Parses the check-update service's XML answer into UpdateInfo with rapidxml. Parse keeps the raw
 * text, drops a UTF-8 byte order mark and refuses text nested too deep. It then reads resultState
 * under the first element, and the other fields under that element's data child, through three
 * helpers; each helper leaves its field untouched when the element is missing. LoadFile gives
 * Parse a file's bytes, or an empty text when the file cannot be read.
 */
#include "common/UpdateInfo.h"

#include <rapidxml.hpp>

#include <cstdlib>
#include <vector>

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/XmlDepth.h"

namespace {

using Node = rapidxml::xml_node<char>;

// Leading blanks, an optional sign and decimal digits; anything else reads as 0.
std::int32_t ReadInt(const char* text) { return static_cast<std::int32_t>(std::atoi(text)); }

const Node* FirstElement(const rapidxml::xml_document<char>& doc) {
  for (const Node* n = doc.first_node(); n != nullptr; n = n->next_sibling()) {
    if (n->type() == rapidxml::node_element) return n;
  }
  return nullptr;
}

// The element's own text: its first plain text child (empty for an empty element).
void ReadOwnText(const Node* data, const char* name, std::wstring* field) {
  if (const Node* e = data->first_node(name)) *field = CCodeOperation::StringToWstring(e->value());
}
void ReadOwnInt(const Node* data, const char* name, std::int32_t* field) {
  if (const Node* e = data->first_node(name)) *field = ReadInt(e->value());
}
// The text of the element's first child node, plain text or CDATA; unchanged when the
// element has no child.
void ReadChildText(const Node* data, const char* name, std::wstring* field) {
  const Node* e = data->first_node(name);
  // Unlike ReadOwnText, this takes a CDATA child as well as plain text.
  if (e == nullptr || e->first_node() == nullptr) return;
  *field = CCodeOperation::StringToWstring(e->first_node()->value());
}

}  // namespace

bool UpdateInfo::Parse(const std::string& text) {
  answerText = text;
  // compare clamps to the text's length, so a text shorter than three bytes simply does not match.
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::vector<char> work(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
  // rapidxml parses in place and needs a writable, zero-terminated buffer; working on a copy
  // leaves answerText as it was given.
  work.push_back('\0');
  if (!XmlDepthWithin(std::string_view(work.data(), work.size() - 1))) return false;
  rapidxml::xml_document<char> doc;
  try {
    doc.parse<rapidxml::parse_default>(work.data());
  } catch (const rapidxml::parse_error&) {
    return false;
  }
  const Node* root = FirstElement(doc);
  if (root == nullptr) return true;
  if (const Node* state = root->first_node("resultState"); state != nullptr && state->first_node() != nullptr) {
    // The answer's code is inverted: 0 gives 1 (an update is offered) and 3 gives 0; with no
    // resultState text the field keeps its value.
    resultState = ReadInt(state->first_node()->value()) == 0 ? 1 : 0;
  }
  const Node* data = root->first_node("data");
  if (data == nullptr) return true;
  ReadOwnInt(data, "updateAtOnce", &updateAtOnce);
  ReadChildText(data, "updatetime", &updatetime);
  ReadOwnInt(data, "Isp2p", &Isp2p);
  ReadOwnText(data, "version", &version);
  ReadOwnInt(data, "updatetype", &updatetype);
  ReadOwnText(data, "content", &content);
  ReadChildText(data, "filelist", &filelist);
  ReadChildText(data, "Md5", &Md5);
  ReadChildText(data, "size", &size);
  ReadOwnText(data, "showupdate", &showupdate);
  ReadOwnInt(data, "isBeta", &isBeta);
  ReadOwnText(data, "versionType", &versionType);
  ReadOwnInt(data, "isManualUpdate", &isManualUpdate);
  return true;
}

bool UpdateInfo::LoadFile(const std::wstring& path) {
  Parse(CFileOperation::ReadFile(path).value_or(std::string()));
  return true;
}
