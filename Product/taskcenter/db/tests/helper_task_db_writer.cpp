// Streams task rows into the database until it is killed. After each flushed batch
// it prints the highest id that is now committed.
#include <cstdio>
#include <string>

#include "taskcenter/CTaskDBManager.h"
#include "testing/wait.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string path = argv[1];
    CTaskDBManager db;
    if (!db.InitAt(std::wstring(path.begin(), path.end()))) return 1;
    for (int32_t id = 1;; ++id) {
        TaskItem t(L"task " + std::to_wstring(id), 1, 4, 1, 3);
        t._id = id;
        t.FileSize = (3LL << 30) + id;
        db.InsertTask(t);
        if (id % 50 == 0) {
            if (!db.Flush(corvalo_testing::kDeadlineMs)) return 3;
            std::printf("%d\n", id);
            std::fflush(stdout);
        }
    }
}
