// The SQL access layer: escaping, connection retries, error lines, table reading.
#include <gtest/gtest.h>

#include <memory>

#include "log_capture.h"
#include "sys/file.h"
#include "taskcenter/CSqlite3DBManager.h"
#include "testing/prefix_fixture.h"

namespace {

// The cases spell out the escape pairs: '/' and the apostrophe are doubled, while %, [, ], _, &, (
// and ) get a '/' in front; '=', spaces and non-ASCII text pass unchanged, and Unescape must undo
// each one exactly.
TEST(Escape, PairsInOrderAndRoundTrip) {
    CSqlite3DBManager db;
    struct Case {
        std::wstring plain, escaped;
    } cases[] = {
        {L"a/b'c", L"a//b''c"}, {L"/[", L"///["}, {L"50% [a]_b", L"50/% /[a/]/_b"}, {L"x&y=(1)", L"x/&y=/(1/)"},
        {L"''", L"''''"},       {L"", L""},       {L"歌曲 ok", L"歌曲 ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.Escape(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(db.Unescape(c.escaped), c.plain) << c.escaped;
    }
    // Texts built from the escape characters themselves.
    for (const std::wstring t : {L"//[", L"/_/", L"a/'/%", L"///", L"/(/)", L"/&&//", L"]'[", L"'/'"}) {
        EXPECT_EQ(db.Unescape(db.Escape(t)), t) << t;
    }
    EXPECT_EQ(db.GetVersion(), L"3.7.9");
}

class SqlAccess : public corvalo_testing::PrefixTest {
protected:
    // The folder must exist before an Open in it can succeed; the log member collects this test's
    // lines.
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\db"));
    }
    LogCapture log;
};

TEST_F(SqlAccess, FailedOpenIsRetriedAtEveryStatement) {
    CSqlite3DBManager db;
    // An empty name fails with its own line and keeps no name, so Connect has nothing to try.
    EXPECT_FALSE(db.Open(L""));
    EXPECT_EQ(log.Starting(L"db name is empty.").size(), 1u);
    EXPECT_FALSE(db.Connect());  // no name yet
    EXPECT_FALSE(db.Open(L"C:\\missing\\t.db"));
    EXPECT_EQ(log.Starting(L"Open DB Fail! ret=[14]").size(), 1u);
    EXPECT_FALSE(db.IsConnected());
    // A failed Open keeps the name: every later statement tries to connect again and logs another
    // open failure, and it never reaches SQLite, so no statement result line appears.
    EXPECT_FALSE(db.ExecDML(L"create table t(a)"));
    EXPECT_EQ(log.Starting(L"Open DB Fail!").size(), 2u);
    EXPECT_TRUE(log.Starting(L"do sql result").empty());
    int32_t value = 42;
    EXPECT_FALSE(db.ExecScalar(L"select 1", value));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(db.GetTable(L"select 1"), nullptr);
    EXPECT_FALSE(db.TableExists(L"t"));

    // Once the folder exists the next statement connects with the stored name.
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\missing"));
    EXPECT_TRUE(db.ExecDML(L"create table t(a)"));
    EXPECT_TRUE(db.IsConnected());
    EXPECT_TRUE(db.Connect());
    EXPECT_EQ(log.Starting(L"db is connected.").size(), 1u);
}

TEST_F(SqlAccess, FailingStatementsGiveFalseAndOneLine) {
    CSqlite3DBManager db;
    ASSERT_TRUE(db.Open(L"C:\\db\\t.db"));
    const std::wstring bad = L"insret into t values('歌')";
    EXPECT_FALSE(db.ExecDML(bad));
    auto lines = log.Starting(L"do sql result error!! SQL: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, TaskDBLog_Error);
    EXPECT_NE(lines[0].text.find(bad), std::wstring::npos);
    EXPECT_NE(lines[0].text.find(L"|MES: near \"insret\": syntax error"), std::wstring::npos);

    int32_t value = 42;
    EXPECT_TRUE(db.ExecDML(L"create table t(a int, b varchar)"));
    EXPECT_FALSE(db.ExecScalar(L"select a from t", value));  // no row
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(db.ExecDML(L"insert into t values(7, NULL)"));
    EXPECT_TRUE(db.ExecScalar(L"select a from t", value));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(db.GetTable(L"select nope from t"), nullptr);
    // Three lines: the bad insert, the scalar query with no row and the unknown column; the
    // statements that succeed add none.
    EXPECT_EQ(log.Starting(L"do sql result error!! SQL: ").size(), 3u);

    EXPECT_TRUE(db.TableExists(L"t"));
    EXPECT_TRUE(db.DropTable(L"t"));
    EXPECT_FALSE(db.TableExists(L"t"));
    EXPECT_FALSE(db.DropTable(L"t"));
    db.Close();
    EXPECT_FALSE(db.IsConnected());
    // A second Close on a closed manager must be harmless.
    db.Close();
}

// A statement run with bound values keeps every text as data, whatever it holds, and
// can be run again and again (and again after the database was closed and reopened).
TEST_F(SqlAccess, BoundValuesAreStoredAsGiven) {
    CSqlite3DBManager db;
    ASSERT_TRUE(db.Open(L"C:\\db\\t.db"));
    ASSERT_TRUE(db.ExecDML(L"create table t(n integer, s varchar)"));
    const std::wstring insert = L"insert into t values(?, ?)";
    // A text that would end a literal and start a second statement, the escape characters, a
    // character outside the BMP and an empty text: each must be stored exactly.
    const std::wstring texts[] = {L"x'); drop table t;--", L"50% [a]_b //'", L"歌曲 \U0001F600", L""};
    int64_t n = 0;
    for (const auto& text : texts) ASSERT_TRUE(db.ExecBound(insert, {++n, text}));
    db.Close();
    // Close does not forget the name, so this call reopens the file; 1<<40 checks that 64-bit
    // integers are bound whole.
    ASSERT_TRUE(db.ExecBound(insert, {int64_t{1} << 40, std::wstring(L"after reopening")}));
    DBTableData* table = db.GetTable(L"select n, s from t order by rowid");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->NumRows(), 5);
    for (int row = 0; row < 4; ++row) {
        table->SetRow(row);
        EXPECT_EQ(table->GetString(1, L"?", nullptr, nullptr), texts[row]);
    }
    table->SetRow(4);
    // Read as text: the number is 1<<40, beyond what a 32-bit read can return.
    EXPECT_EQ(table->GetString(0, L"?", nullptr, nullptr), L"1099511627776");
    db.FreeTable(table);

    // A wrong count of values, or more than one statement, is refused with one line each.
    EXPECT_FALSE(db.ExecBound(insert, {int64_t{1}}));
    EXPECT_FALSE(db.ExecBound(L"insert into t values(?, 'a'); delete from t", {int64_t{1}}));
    EXPECT_EQ(log.Starting(L"do sql result error!! SQL: ").size(), 2u);
    int32_t count = 0;
    EXPECT_TRUE(db.ExecScalar(L"select count(*) from t", count));
    EXPECT_EQ(count, 5);
}

TEST_F(SqlAccess, TableReading) {
    CSqlite3DBManager db;
    ASSERT_TRUE(db.Open(L"C:\\db\\t.db"));
    // Row 0 has a NULL n, row 1 the text ' -3x' in n, row 2 a number beyond 32 bits; s holds texts
    // that are read as numbers.
    ASSERT_TRUE(
        db.ExecDML(L"create table t(n, s varchar); insert into t values(NULL, '12'); "
                   L"insert into t values(' -3x', '2.5'); insert into t values(3000000000, '歌')"));
    // A query with no matching rows still gives a table, with zero rows, not null; FreeTable also
    // accepts null.
    DBTableData* table = db.GetTable(L"select * from t where s='none'");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->NumRows(), 0);
    db.FreeTable(table);
    db.FreeTable(nullptr);

    table = db.GetTable(L"select * from t order by rowid");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->NumRows(), 3);
    bool ok = false, isNull = false, usedDefault = false;
    EXPECT_EQ(table->FieldName(1, &ok), L"s");
    EXPECT_TRUE(ok);
    // Index 2 is past the two columns: an empty name and ok false.
    EXPECT_EQ(table->FieldName(2, &ok), L"");
    EXPECT_FALSE(ok);

    struct Case {
        int row;
        std::wstring field;
        int32_t value;
        bool isNull, usedDefault;
    } ints[] = {
        {0, L"n", -1, true, true},   {0, L"s", 12, false, false},
        {1, L"n", -3, false, false}, {2, L"n", INT32_MAX, false, false},  // clamped
        {2, L"s", 0, false, false},                                       // no digits
    };
    for (const auto& c : ints) {
        ASSERT_TRUE(table->SetRow(c.row));
        EXPECT_EQ(table->GetInt(c.field, -1, &ok, &isNull, &usedDefault), c.value) << c.row << c.field.size();
        EXPECT_TRUE(ok);
        EXPECT_EQ(isNull, c.isNull);
        EXPECT_EQ(usedDefault, c.usedDefault);
    }
    ASSERT_TRUE(table->SetRow(1));
    EXPECT_DOUBLE_EQ(table->GetFloat(1, 0, nullptr, nullptr, nullptr), 2.5);
    EXPECT_EQ(table->GetString(L"s", L"d", nullptr, nullptr), L"2.5");
    ASSERT_TRUE(table->SetRow(2));
    EXPECT_EQ(table->GetString(1, L"d", nullptr, nullptr), L"歌");
    // An unknown field name is reported as not ok and null; the typed getters then return the
    // caller's default.
    EXPECT_EQ(table->FieldValue(L"nope", &ok, &isNull), L"");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(table->GetString(L"nope", L"d", &ok, nullptr), L"d");
    EXPECT_EQ(table->GetInt(7, 5, &ok, &isNull, &usedDefault), 5);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(table->FieldIsNull(L"nope"));
    EXPECT_FALSE(table->FieldIsNull(0));
    EXPECT_FALSE(table->SetRow(3));
    db.FreeTable(table);
}

}  // namespace
