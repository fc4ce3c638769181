// The SQLite wrapper: what succeeds, and that every failure is an exception with
// SQLite's code (or the wrapper's own) and a message.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "hesper/CppSQLite3.h"
#include "sys/file.h"
#include "testing/prefix_fixture.h"

namespace {

// Runs f and gives the code of the CppSQLite3Exception it threw (-1 when none).
int ThrownCode(const std::function<void()>& f, std::string* message = nullptr) {
    // Only a CppSQLite3Exception is caught here; any other exception escapes and fails the test,
    // so -1 means f returned normally.
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        if (message) *message = e.ErrorMessage();
        return e.ErrorCode();
    }
    return -1;
}

class MemoryDb : public ::testing::Test {
protected:
    void SetUp() override {
        // ":memory:" gives each test its own new database, so no rows carry over from one test to
        // another.
        db.Open(":memory:");
        db.ExecDML("create table t(id integer primary key, name varchar, size decimal)");
    }
    CppSQLite3DB db;
};

TEST_F(MemoryDb, SeveralStatementsInOneTextRunInOrderAndCountChanges) {
    // Each insert changes one row and the update changes both rows, so the count is 1 + 1 + 2 = 4.
    EXPECT_EQ(db.ExecDML("insert into t values(1,'a',10); insert into t values(2,'b',20);"
                         "update t set size=size+1;"),
              4);
    // After the update the sizes are 11 and 21, which sum to 32.
    EXPECT_EQ(db.ExecScalar("select sum(size) from t"), 32);
}

TEST_F(MemoryDb, LeadingAndRepeatedSemicolonsAreSkipped) {
    // The quoted '5' goes into the decimal column, whose numeric affinity stores it as the number
    // 5, which the scalar query below reads back.
    EXPECT_EQ(db.ExecDML(";insert into [t] (name,size)values('x','5');"), 1);
    // A text holding only separators and spaces runs no statement and changes no rows.
    EXPECT_EQ(db.ExecDML(";;  ;"), 0);
    EXPECT_EQ(db.ExecScalar(";select size from t where name='x'"), 5);
    CppSQLite3Table table = db.GetTable(";select * from t order by id asc;");
    EXPECT_EQ(table.NumRows(), 1);
}

TEST_F(MemoryDb, ScalarQueryWithoutValueFails) {
    db.ExecDML("insert into t values(1,NULL,NULL)");
    // max() over no rows still gives one row holding NULL, so it fails the same way as the stored
    // NULL; only the unknown column gives SQLite's own code.
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"select size from t where id=99", CppSQLite3Exception::kWrapperError},  // no row
        {"select size from t where id=1", CppSQLite3Exception::kWrapperError},   // NULL
        {"select max(id) from t where id>5", CppSQLite3Exception::kWrapperError},
        {"update t set size=1", CppSQLite3Exception::kWrapperError},  // gives no row at all
        {"select nope from t", SQLITE_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThrownCode([&] { db.ExecScalar(c.sql); }), c.code) << c.sql;
    }
    // The statement before the failing query still ran.
    EXPECT_EQ(db.ExecScalar("select size from t where id=1"), 1);
}

TEST_F(MemoryDb, StatementErrorsThrowWithCodeAndMessage) {
    db.ExecDML("insert into t values(1,'a',1)");
    // The third case reuses id 1 from the row inserted above, which the primary key refuses with
    // SQLITE_CONSTRAINT.
    struct Case {
        const char* sql;
        int code;
        const char* inMessage;
    } cases[] = {
        {"insert into nowhere values(1)", SQLITE_ERROR, "no such table"},
        {"insret into t values(1)", SQLITE_ERROR, "syntax error"},
        {"insert into t values(1,'dup',1)", SQLITE_CONSTRAINT, "UNIQUE"},
        {"select * from t where", SQLITE_ERROR, "incomplete input"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(ThrownCode([&] { db.ExecDML(c.sql); }, &message), c.code) << c.sql;
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
        // GetTable must report the same code as ExecDML for each bad statement; only ExecDML's
        // message is checked.
        EXPECT_EQ(ThrownCode([&] { db.GetTable(c.sql); }), c.code) << c.sql;
    }
}

TEST_F(MemoryDb, FailingStatementStopsTheRestButKeepsEarlierOnes) {
    EXPECT_NE(
        ThrownCode([&] {
            // The second insert repeats id 1 and fails, so the third insert never runs and only
            // the first row remains.
            db.ExecDML("insert into t values(1,'a',1); insert into t values(1,'b',1); insert into t values(3,'c',1);");
        }),
        -1);
    EXPECT_EQ(db.ExecScalar("select count(*) from t"), 1);
}

TEST_F(MemoryDb, TableGivesRowsFieldsAndNulls) {
    // 3000000000 is above the 32-bit range, so reading it back as text checks that the value is
    // kept whole.
    db.ExecDML("insert into t values(1,'a',1.5); insert into t values(2,NULL,3000000000);");
    CppSQLite3Table table = db.GetTable("select * from t order by id");
    ASSERT_EQ(table.NumFields(), 3);
    ASSERT_EQ(table.NumRows(), 2);
    // Field indexes start at 0, so the fields are id, name and size.
    EXPECT_STREQ(table.FieldName(1), "name");
    EXPECT_STREQ(table.FieldValue("name"), "a");
    EXPECT_STREQ(table.FieldValue(2), "1.5");
    // Row 1 is the second row, id 2, whose name is NULL; FieldValue gives nullptr for that name.
    table.SetRow(1);
    EXPECT_EQ(table.FieldValue("name"), nullptr);
    EXPECT_TRUE(table.FieldIsNull(1));
    EXPECT_TRUE(table.FieldIsNull("name"));
    EXPECT_STREQ(table.FieldValue("size"), "3000000000");

    // A copy shares the rows but keeps its own current row.
    CppSQLite3Table copy = table;
    copy.SetRow(0);
    EXPECT_STREQ(copy.FieldValue(0), "1");
    EXPECT_STREQ(table.FieldValue(0), "2");
    // Finalize empties only this table, and the copy can still read the rows they shared.
    table.Finalize();
    EXPECT_EQ(table.NumRows(), 0);
    EXPECT_STREQ(copy.FieldValue("name"), "a");
}

TEST_F(MemoryDb, QueryWithoutRowsKeepsItsFields) {
    CppSQLite3Table table = db.GetTable("select id, name from t");
    EXPECT_EQ(table.NumRows(), 0);
    EXPECT_EQ(table.NumFields(), 2);
}

TEST_F(MemoryDb, TableAccessOutsideTheTableThrows) {
    db.ExecDML("insert into t values(1,'a',1)");
    CppSQLite3Table table = db.GetTable("select * from t");
    CppSQLite3Table empty = db.GetTable("select * from t where id=5");
    CppSQLite3Table finalized = table;
    finalized.Finalize();
    // Each call reaches outside the table: index 3 of three fields, negative indexes, row 1 of a
    // single row, or an empty or finalized table; every call must throw the wrapper's own code.
    const std::function<void()> bad[] = {
        [&] { table.FieldName(3); },        [&] { table.FieldName(-1); },     [&] { table.FieldValue(3); },
        [&] { table.FieldValue("Name"); },  // names are exact
        [&] { table.FieldValue(nullptr); }, [&] { table.SetRow(1); },         [&] { table.SetRow(-1); },
        [&] { empty.FieldValue(0); },       [&] { finalized.FieldValue(0); }, [&] { finalized.SetRow(0); },
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(ThrownCode(bad[i]), CppSQLite3Exception::kWrapperError) << "case " << i;
    }
}

TEST_F(MemoryDb, TableExistsIgnoresCase) {
    EXPECT_TRUE(db.TableExists("t"));
    EXPECT_TRUE(db.TableExists("T"));
    EXPECT_FALSE(db.TableExists("config"));
    // A name with quotes and an always-true condition still finds nothing, so the name is matched
    // only as a whole name.
    EXPECT_FALSE(db.TableExists("t' or '1'='1"));
}

// A database that was never opened and one that was closed after opening must both refuse every
// call with the wrapper's code rather than SQLite's.
TEST(CppSQLite3DB, ClosedDatabaseRefusesEveryCall) {
    CppSQLite3DB db;
    const std::function<void()> calls[] = {
        [&] { db.ExecDML("select 1"); },
        [&] { db.ExecScalar("select 1"); },
        [&] { db.GetTable("select 1"); },
        [&] { db.TableExists("t"); },
    };
    for (const auto& call : calls) EXPECT_EQ(ThrownCode(call), CppSQLite3Exception::kWrapperError);
    db.Open(":memory:");
    db.Close();
    db.Close();  // closing twice is harmless
    for (const auto& call : calls) EXPECT_EQ(ThrownCode(call), CppSQLite3Exception::kWrapperError);
}

// Windows paths in these tests resolve inside the prefix that the fixture sets up.
class FileDb : public corvalo_testing::PrefixTest {};

TEST_F(FileDb, OpensWindowsPathsAndRefusesBadOnes) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\data\\TaskCenter"));
    {
        CppSQLite3DB db;
        db.Open("C:\\data\\TaskCenter\\T.db");
        db.ExecDML("create table x(a); insert into x values(7);");
    }  // the destructor closes
    EXPECT_TRUE(sys::PathExists(L"C:\\data\\TaskCenter\\T.db"));
    CppSQLite3DB db;
    db.Open("c:/DATA/taskcenter/T.db");  // either separator, any case
    EXPECT_EQ(db.ExecScalar("select a from x"), 7);

    // The loop accepts the error from either Open or the first statement, so each bad path must
    // fail with SQLITE_CANTOPEN by the create at the latest.
    struct Case {
        const char* path;
        int code;
    } cases[] = {
        {"", SQLITE_CANTOPEN},
        {"C:\\no\\such\\folder\\x.db", SQLITE_CANTOPEN},
        {"C:\\..\\..\\x.db", SQLITE_CANTOPEN},
        {"C:\\data", SQLITE_CANTOPEN},  // a folder
    };
    for (const auto& c : cases) {
        CppSQLite3DB other;
        EXPECT_EQ(ThrownCode([&] {
                      other.Open(c.path);
                      other.ExecDML("create table y(a)");
                  }),
                  c.code)
            << c.path;
    }
}

TEST_F(FileDb, LockedDatabaseFailsAfterTheBusyTimeout) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\d"));
    CppSQLite3DB a, b;
    a.Open("C:\\d\\x.db");
    b.Open("C:\\d\\x.db");
    // b waits only a short busy timeout for the lock before it gives up, which keeps the failing
    // insert quick.
    b.SetBusyTimeout(50);
    // begin immediate takes the write lock for a, and the open transaction holds that lock until
    // the commit below.
    a.ExecDML("create table x(a); begin immediate; insert into x values(1);");
    EXPECT_EQ(ThrownCode([&] { b.ExecDML("insert into x values(2)"); }), SQLITE_BUSY);
    a.ExecDML("commit");
    // Once a commits, the lock is free and the same insert by b succeeds.
    EXPECT_EQ(b.ExecDML("insert into x values(2)"), 1);
}

}  // namespace
