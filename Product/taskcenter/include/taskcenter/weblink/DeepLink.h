// Resources that the maker's web pages hand to the main program: a "mobiletesk:" deep
// link, or one record of a "fromweb" resource list. Each becomes a download request to
// the task centre; a refusal because the task or the file exists already is shown as
// a toast. Both entries run on the user-interface thread.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "marrix/JsonDecodeAndPutout.h"
#include "messages/TaskListMessages.h"

// Parse, ask the controller, toast.
void AddDownloadFromLink(const std::wstring& text);
void AddDownloadFromWebResource(StrellanDataStruct record);

// The request for a link; its URL stays empty when the text is not a usable link.
RequestAddDownloadTaskMsg ParseDownloadLink(const std::wstring& text);
// The resource part of a link body (the text after the scheme).
DownloadResourceData ParseDownloadResource(const std::wstring& body);
// The key=value pairs of a link body's query (the part after its one "?"); a pair that
// is not one key and one value is skipped, and the first of a key counts.
using LinkQuery = std::map<std::wstring, std::wstring>;
LinkQuery ReadLinkQuery(const std::wstring& body);
// The resource part of a link body whose query was read already.
DownloadResourceData ParseDownloadResource(const std::wstring& body, const LinkQuery& query);
// The value of key in the body's query; empty when missing or malformed.
std::wstring GetLinkQueryValue(const std::wstring& body, const std::wstring& key);
// Splits at any character of delimiters; a run of them separates once.
void SplitText(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& pieces);
// The request for one web record; its URL stays empty when the record's is not http(s).
RequestAddDownloadTaskMsg ParseWebResource(const StrellanDataStruct& record);

// The body of a link: quotes around it and the scheme with or without "//" removed.
std::wstring GetLinkBody(const std::wstring& text);
// True for a text that begins (after an optional double quote) with "mobiletesk:",
// whatever its case.
bool IsDeepLink(const std::wstring& text);
