// The XML reader we use parses elements by recursion, so a document nested tens of
// thousands of levels deep would run the stack out. Readers of outside XML check the
// nesting first and treat a deeper document as malformed.
#pragma once
#include <string_view>

// Deeper than any layout or server answer we read.
inline constexpr int kMaxXmlDepth = 256;

// True when no element of the text lies deeper than maxDepth. The count never comes out
// lower than the parser's own: comments, CDATA, processing instructions and quoted
// attribute values are skipped as the parser skips them, and anything it would refuse
// counts as an element.
bool XmlDepthWithin(std::string_view text, int maxDepth = kMaxXmlDepth);
