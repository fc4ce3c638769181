// The one download value: what a task record asks the download manager for, checked
// once as it is built, and the manager's record made from it.
#include <gtest/gtest.h>

#include "taskcenter/core/DownloadValue.h"

namespace {

// The agent line alone, since an empty referer adds nothing; expected header texts are built on
// it.
const std::wstring kAgent = BuildDownloadHeaders(L"");

// Name "Song", the page address, hash and appsrctype are what every case below expects unchanged.
// IsPartner false makes it the site's own download.
TaskItem Download(int32_t resType) {
    TaskItem task(L"Song", eTaskType_Download, eTaskType_Upload, resType, eTaskState_Waiting);
    task.URL = L"http://host/song.mp3";
    task.FileHash = L"ABCDEF";
    task.appsrctype = 7;
    task.IsPartner = false;  // the site's own
    return task;
}

// Each case starts from the same task, applies one change, and compares the four varying fields.
// The remaining fields must pass through untouched in every case.
TEST(CoreDownloadValueTest, ATaskRecordGivesOneCheckedDownload) {
    struct Case {
        const char* what;
        void (*change)(TaskItem&);
        std::wstring url, headInfo, cookieInfo, fileExt;
    } cases[] = {
        {"the site's own download names the site", [](TaskItem&) {}, L"http://host/song.mp3",
         kAgent + L"Referer: http://site/\r\n", L"", L""},
        {"a file address wins over the page address", [](TaskItem& t) { t.FileUrl = L"http://cdn/f.mp3"; },
         L"http://cdn/f.mp3", kAgent + L"Referer: http://site/\r\n", L"", L""},
        {"a partner without lines gets the agent only", [](TaskItem& t) { t.IsPartner = true; },
         L"http://host/song.mp3", kAgent, L"", L""},
        {"a partner's lines pass only when well formed",
         [](TaskItem& t) {
             t.IsPartner = true;
             // "broken line" has no colon and is dropped. The partner's own lines replace the
             // default ones, so no agent line appears.
             t.headinfo = L"X-A: 1\r\nbroken line\r\nX-B: 2";
         },
         L"http://host/song.mp3", L"X-A: 1\r\nX-B: 2\r\n", L"", L""},
        {"a cookie never starts a line", [](TaskItem& t) { t.cookieinfo = L"a=1\r\nX-Evil: 1"; },
         L"http://host/song.mp3", kAgent + L"Referer: http://site/\r\n", L"a=1X-Evil: 1", L""},
        {"an e-book takes its extension from the file address",
         [](TaskItem& t) {
             t.ResType = eResType_EBook;
             t.FileUrl = L"http://cdn/b?type=epub";
         },
         L"http://cdn/b?type=epub", kAgent + L"Referer: http://site/\r\n", L"", L"epub"},
        {"an extension that would climb is dropped",
         [](TaskItem& t) {
             t.ResType = eResType_EBook;
             // The value fails SafeFileName's unchanged-check, so no extension is kept.
             t.FileUrl = L"http://cdn/b?retype=..%5Cx";
         },
         L"http://cdn/b?retype=..%5Cx", kAgent + L"Referer: http://site/\r\n", L"", L""},
        {"only an e-book has an extension of its own", [](TaskItem& t) { t.FileUrl = L"http://cdn/b?type=epub"; },
         L"http://cdn/b?type=epub", kAgent + L"Referer: http://site/\r\n", L"", L""},
    };
    for (const Case& c : cases) {
        TaskItem task = Download(eResType_Music);
        c.change(task);
        const DownloadValue value = MakeDownloadValue(task, L"C:\\Down\\", L"http://site/");
        EXPECT_EQ(value.url, c.url) << c.what;
        EXPECT_EQ(value.headInfo, c.headInfo) << c.what;
        EXPECT_EQ(value.cookieInfo, c.cookieInfo) << c.what;
        EXPECT_EQ(value.fileExt, c.fileExt) << c.what;
        EXPECT_EQ(value.queue, std::to_wstring(task.ResType)) << c.what;
        EXPECT_EQ(value.fileName, L"Song") << c.what;
        EXPECT_EQ(value.fileMd5, L"ABCDEF") << c.what;
        EXPECT_EQ(value.saveFolder, L"C:\\Down\\") << c.what;
        EXPECT_EQ(value.reserved, 7) << c.what;
    }
}

TEST(CoreDownloadValueTest, ANewDownloadTaskIsCheckedBeforeAnythingIsAskedFor) {
    struct Case {
        const char* what;
        void (*change)(TaskItem&);
        std::wstring refusal;  // empty: accepted
    } cases[] = {
        {"a music download", [](TaskItem&) {}, L""},
        {"every phase a download may lead to", [](TaskItem& t) { t.FullTaskType = eTaskType_UploadReserved; }, L""},
        {"a hidden phase", [](TaskItem& t) { t.FullTaskType = eTaskType_Hidden; }, L"taskType error!"},
        {"no address", [](TaskItem& t) { t.URL.clear(); }, L"url is empty!"},
        {"no resource type", [](TaskItem& t) { t.ResType = 0; }, L"module is unknown!"},
        {"an app for no platform", [](TaskItem& t) { t.ResType = eResType_App; },
         L"module is app, platform mustn't be ePhoneOS_None"},
        {"an app for Android",
         [](TaskItem& t) {
             t.ResType = eResType_App;
             t.Platform = ePhoneOS_Android;
         },
         L""},
        {"no name", [](TaskItem& t) { t.Name.clear(); }, L"name is empty!"},
    };
    for (const Case& c : cases) {
        TaskItem task = Download(eResType_Music);
        c.change(task);
        const std::optional<DownloadRefusal> refusal = CheckDownloadTask(task);
        // ASSERT stops this case before refusal is dereferenced when the presence does not match.
        ASSERT_EQ(refusal.has_value(), !c.refusal.empty()) << c.what;
        if (refusal) {
            EXPECT_EQ(refusal->code, eTaskResult_Invalid) << c.what;
            EXPECT_EQ(refusal->text, c.refusal) << c.what;
        }
    }
    TaskItem hidden = Download(eResType_Music);
    hidden.FullTaskType = eTaskType_Hidden;
    hidden.URL = L"http://a/\r\nb";
    // CR and LF each became a space, and the task type is written as its integer.
    EXPECT_EQ(CheckDownloadTask(hidden)->logText, L"taskType error! url:http://a/  b tasktype:7 ");
}

// The record keeps every field of the value through DownloadValueOf, starts with no engine task,
// and zeroes the fields the value does not set.
TEST(CoreDownloadValueTest, TheManagersRecordKeepsTheDownloadAndStartsWithoutAnEngineTask) {
    const DownloadValue value = MakeDownloadValue(Download(eResType_App), L"C:\\Apps\\", L"");
    const DownloadRecord record = MakeDownloadRecord(12, value);
    EXPECT_EQ(record.downloadId, 12);
    EXPECT_EQ(record.engineTaskId, -1);
    EXPECT_FALSE(record.isRunning);
    EXPECT_EQ(record.engineParam, 0);
    EXPECT_EQ(record.reserved2, 0);
    const DownloadValue back = DownloadValueOf(record);
    EXPECT_EQ(back.url, value.url);
    // The app's resource type gives queue "1".
    EXPECT_EQ(back.queue, L"1");
    EXPECT_EQ(back.saveFolder, value.saveFolder);
    EXPECT_EQ(back.fileName, value.fileName);
    EXPECT_EQ(back.fileExt, value.fileExt);
    EXPECT_EQ(back.headInfo, value.headInfo);
    EXPECT_EQ(back.cookieInfo, value.cookieInfo);
    EXPECT_EQ(back.fileMd5, value.fileMd5);
    EXPECT_EQ(back.reserved, value.reserved);
}

}  // namespace
