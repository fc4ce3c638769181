// How a TaskItem becomes a row of the task tables and back: the column encodings,
// the result and Tag texts, the row statement.
#pragma once
#include <string>

#include "taskcenter/DBManagerInterface.h"
#include "taskcenter/TaskItem.h"

namespace taskdb {

// Platform is stored swapped (1 Android, 0 iOS); anything unknown as -1.
int32_t PlatformToColumn(int32_t platform);
int32_t PlatformFromColumn(int32_t column);
// Known device kinds stay; an unknown kind is written as 256 and read as 0.
int32_t DeviceTypeToColumn(int32_t deviceType);
int32_t DeviceTypeFromColumn(int32_t column);
// Sizes and times are written whole. A negative value can only come from a writer
// that cut them to 32 bits; it is read as the unsigned 32-bit number it was cut from.
int64_t WideColumnFromText(const std::wstring& text);

std::wstring BuildResultText(const TaskItem& task);
std::wstring BuildTagText(const TaskItem& task);
void ParseResultText(const std::wstring& text, TaskItem& task);
void ParseTagText(const std::wstring& text, TaskItem& task);

// "Replace Into" of the whole row as one SQL text; text values go through db's escape rule.
std::wstring RowStatement(DBManagerInterface& db, const std::wstring& table, const TaskItem& task);
// The same row written through a prepared statement with bound values (stored alike).
bool WriteRow(DBManagerInterface& db, const std::wstring& table, const TaskItem& task);
// Stored text back to the program's text (the inverse of what RowStatement wrote).
std::wstring TextFromColumn(DBManagerInterface& db, const std::wstring& stored);
// Fills the member that a column holds; null for a name that is no column of ours
// (names match exactly). Looked up once per query, used for every row.
using ColumnReader = void (*)(DBManagerInterface& db, DBTableData& table, int32_t field, TaskItem& task);
ColumnReader FindColumnReader(const std::wstring& name);

}  // namespace taskdb
