// Which added task counts as one the list holds already: a dropped or opened file (same
// local file), a download the add request asks for (the controller's test and the
// download part's key), and the id the download-task-id query names (the first in list
// order). One list holds every kind of task a user leaves behind (finished, removed,
// moved to the end, kept whole and changed in place, given a path once downloaded), and
// each table asks it the same questions.
#include <gtest/gtest.h>

#include "taskcenter/download/TaskCenterDownloadPartial.h"
#include "taskcenter_test_support.h"

using namespace taskcenter_test;

namespace {

// The device id that SetUp makes current, and that most rows in Fill belong to.
constexpr wchar_t kPhone[] = L"PHONE-A";

class DuplicateRulesTest : public TaskCenterTest {
protected:
    // The current device is set before Fill, and ExistSameDownload later compares addresses
    // against that device.
    void SetUp() override {
        TaskCenterTest::SetUp();
        StartController();
        CurrentDeviceData phone;
        phone.deviceId = kPhone;
        phone.deviceName = L"Phone A";
        phone.platform = ePhoneOS_IOS;
        shell->SetCurrentDevice(phone);
        Fill();
    }

    // Adds a Failed upload row straight to the data list, without going through an add request, so
    // the rows hold exactly these fields.
    int32_t Upload(const std::wstring& path, int32_t resType, int32_t platform, const std::wstring& device,
                   const std::wstring& merged = L"") {
        TaskItem t(L"up", eTaskType_Upload, eTaskType_Upload, resType, eTaskState_Failed);
        t.LocalFilePath = path;
        t.Platform = platform;
        t.DeviceID = device;
        t.mergedid = merged;
        return data()->AddTaskItem(t);
    }
    // Adds a Paused download row straight to the data list; its platform is always iOS.
    int32_t Download(const std::wstring& url, int32_t resType, const std::wstring& device,
                     const std::wstring& resId = L"", const std::wstring& hash = L"") {
        TaskItem t(L"down", eTaskType_Download, eTaskType_Download, resType, eTaskState_Paused);
        t.URL = url;
        t.DeviceID = device;
        t.ResID = resId;
        t.hashtesk = hash;
        t.Platform = ePhoneOS_IOS;
        return data()->AddTaskItem(t);
    }

    void Fill() {
        Upload(L"C:\\Music\\Song.mp3", eResType_Music, ePhoneOS_IOS, kPhone);
        Upload(L"C:\\Books\\Any.epub", eResType_EBook, ePhoneOS_IOS, L"");
        Upload(L"C:\\Apps\\game.apk", eResType_App, ePhoneOS_Android, L"ANDROID-1", L"MERGED-1");
        const int32_t done = Upload(L"C:\\Music\\Done.mp3", eResType_Music, ePhoneOS_IOS, kPhone);
        // The completed row stays in the list, and the rule tables show that it still counts.
        data()->SetTaskState(done, eTaskState_Completed, eTaskSubCode_None);
        const int32_t gone = Upload(L"C:\\Music\\Gone.mp3", eResType_Music, ePhoneOS_IOS, kPhone);
        // The removed row must count for none of the rules.
        ASSERT_TRUE(data()->RemoveTask(gone));
        // Kept whole (a pointer was handed out) and changed through that pointer.
        const int32_t whole = Upload(L"C:\\Music\\Old.mp3", eResType_Music, ePhoneOS_IOS, kPhone);
        {
            // The list is held while the task is changed through the pointer, until the closing
            // brace ends the hold. The tables then expect lookups to see the new path, address and
            // device, and not the values it was added with.
            auto hold = list()->HoldList();
            TaskItem* task = list()->FindById(whole);
            ASSERT_NE(task, nullptr);
            task->LocalFilePath = L"C:\\Music\\New.mp3";
            task->URL = L"http://example.com/whole.bin";
            task->DeviceID = kPhone;
        }

        // Two rows share one address in different case; adding them straight to the data list does
        // not refuse the second.
        firstA = Download(L"http://Example.com/A.apk", eResType_App, kPhone, L"R-1");
        secondA = Download(L"http://example.com/a.APK", eResType_App, kPhone);
        // Belongs to another phone and is the only row with a hash, so it tells a hash match apart
        // from an address match.
        Download(L"http://example.com/b.mp4", eResType_Video, L"OTHER-PHONE", L"", L"H-3");
        const int32_t finished = Download(L"http://example.com/c.mp3", eResType_Music, kPhone);
        data()->SetTaskState(finished, eTaskState_Completed, eTaskSubCode_None);
        const int32_t removed = Download(L"http://example.com/gone.zip", eResType_File, kPhone);
        ASSERT_TRUE(data()->RemoveTask(removed));
        // The installer row has no device.
        Download(L"http://example.com/assistant.apk", eResType_AssistantInstaller, L"");
        // A download that was given its local file once it had arrived.
        const int32_t arrived = Download(L"http://example.com/d.mp3", eResType_Music, kPhone);
        // The path is set by looking the row up through request id 55, so this id is given to the
        // row first.
        ASSERT_TRUE(data()->SetTaskRequestId(arrived, 55));
        ASSERT_TRUE(list()->SetLocalFilePathByRequestId(55, L"C:\\Downloads\\d.mp3"));
    }

    bool SameLocal(const std::wstring& path, int32_t resType, int32_t fullTaskType, int32_t platform,
                   const std::wstring& device, const std::wstring& merged = L"") {
        return controller->ExistSameLocalTask(path, resType, fullTaskType, platform, device, merged);
    }
    // The download part's refusal of an otherwise sound add request as a duplicate.
    bool KeyRefused(const std::wstring& url, int32_t resType, const std::wstring& resId, const std::wstring& hash) {
        // Only the duplicate check runs, through CheckAddDownload; nothing is added to the list.
        RequestAddDownloadTaskMsg msg;
        msg.taskType = eTaskType_Download;
        msg.platform = ePhoneOS_IOS;
        msg.resource.url = url;
        msg.resource.resType = resType;
        msg.resource.name = L"added";
        msg.resource.resId = resId;
        msg.resource.hashtesk = hash;
        const bool accepted = controller->GetDownloadPartial()->CheckAddDownload(&msg);
        // A refusal for any reason other than eTaskResult_Exists fails the test, so a true result
        // always means the request was refused as a duplicate.
        EXPECT_TRUE(accepted || msg.resultCode == eTaskResult_Exists) << msg.resultCode;
        return !accepted;
    }
    int32_t TaskIdOf(const std::wstring& url, int32_t resType) {
        RequestGetDownloadTaskIDMsg query;
        query.url = url;
        query.resType = resType;
        query.GetData();
        return query.taskId;
    }

    // Ids of the two rows with the same address, kept for the list-order test.
    int32_t firstA = 0;
    int32_t secondA = 0;
};

// Path and device ids are compared ignoring case. An empty device on either side matches, and on
// Android the merged id matches ignoring case even for another device id. The row changed in place
// answers to its new path only, and an empty path matches nothing.
TEST_F(DuplicateRulesTest, SameLocalFile) {
    struct Case {
        const wchar_t* what;
        const wchar_t* path;
        int32_t resType;
        int32_t fullTaskType;
        int32_t platform;
        const wchar_t* device;
        const wchar_t* merged;
        bool same;
    };
    const Case cases[] = {
        {L"same path in other case", L"c:\\music\\SONG.MP3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, kPhone,
         L"", true},
        {L"device id in other case", L"C:\\Music\\Song.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, L"phone-a",
         L"", true},
        {L"other file", L"C:\\Music\\Other.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, kPhone, L"", false},
        {L"other resource type", L"C:\\Music\\Song.mp3", eResType_Ringtone, eTaskType_Upload, ePhoneOS_IOS, kPhone, L"",
         false},
        {L"other full task type", L"C:\\Music\\Song.mp3", eResType_Music, eTaskType_Install, ePhoneOS_IOS, kPhone, L"",
         false},
        {L"other phone", L"C:\\Music\\Song.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, L"PHONE-B", L"",
         false},
        {L"no device given", L"C:\\Music\\Song.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, L"", L"", true},
        {L"stored for any device", L"C:\\Books\\ANY.epub", eResType_EBook, eTaskType_Upload, ePhoneOS_Android,
         L"ANDROID-9", L"", true},
        {L"Android, same merged id", L"C:\\Apps\\game.apk", eResType_App, eTaskType_Upload, ePhoneOS_Android,
         L"ANDROID-2", L"merged-1", true},
        {L"finished task", L"C:\\Music\\Done.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, kPhone, L"", true},
        {L"removed task", L"C:\\Music\\Gone.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, kPhone, L"", false},
        {L"path changed in place: new", L"C:\\Music\\new.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, kPhone,
         L"", true},
        {L"path changed in place: old", L"C:\\Music\\Old.mp3", eResType_Music, eTaskType_Upload, ePhoneOS_IOS, kPhone,
         L"", false},
        {L"path given by request id", L"C:\\DOWNLOADS\\d.mp3", eResType_Music, eTaskType_Download, ePhoneOS_IOS, kPhone,
         L"", true},
        {L"empty path never matches", L"", eResType_Video, eTaskType_Download, ePhoneOS_IOS, kPhone, L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameLocal(c.path, c.resType, c.fullTaskType, c.platform, c.device, c.merged), c.same) << c.what;
    }
}

// Two rules are checked per address. "Same address, other hash" gives false for the key, since a
// hash was given and H-9 differs from H-3. "Any assistant installer" counts for the controller
// whatever the address.
TEST_F(DuplicateRulesTest, SameDownload) {
    struct Case {
        const wchar_t* what;
        const wchar_t* url;
        int32_t resType;
        const wchar_t* resId;
        const wchar_t* hash;
        bool controllerSame;  // the add request's own test: address, type, current device
        bool keySame;         // the download part's key: hash, else resource ids, else address
    };
    const Case cases[] = {
        {L"same address in other case", L"HTTP://EXAMPLE.COM/A.APK", eResType_App, L"", L"", true, true},
        {L"same address, other name and resource id", L"http://example.com/a.apk", eResType_App, L"R-9", L"", true,
         true},
        {L"other address, same resource id", L"http://example.com/x.apk", eResType_App, L"r-1", L"", false, true},
        {L"same address, other resource type", L"http://example.com/a.apk", eResType_Video, L"", L"", false, false},
        {L"same hash on another phone", L"http://example.com/y.mp4", eResType_Video, L"", L"h-3", false, true},
        {L"same address on another phone", L"http://example.com/b.mp4", eResType_Video, L"", L"", false, false},
        {L"same address, other hash", L"http://example.com/b.mp4", eResType_Video, L"", L"H-9", false, false},
        {L"finished task", L"http://example.com/C.mp3", eResType_Music, L"", L"", true, true},
        {L"removed task", L"http://example.com/gone.zip", eResType_File, L"", L"", false, false},
        {L"address changed in place", L"http://example.com/WHOLE.bin", eResType_Music, L"", L"", true, true},
        {L"any assistant installer", L"http://example.com/other.apk", eResType_AssistantInstaller, L"", L"", true,
         false},
        {L"new address", L"http://example.com/new.apk", eResType_App, L"", L"", false, false},
    };
    for (const Case& c : cases) {
        // The controller rule also counts the row changed in place, an upload row whose address
        // was set later, under the type Music that it was added with.
        EXPECT_EQ(controller->ExistSameDownload(c.url, c.resType), c.controllerSame) << c.what;
        EXPECT_EQ(KeyRefused(c.url, c.resType, c.resId, c.hash), c.keySame) << c.what;
    }
}

// For the add request's own test, with no current device no address counts (the
// assistant installer still does); an address counts only for a current device with
// exactly the task's device id.
TEST_F(DuplicateRulesTest, SameDownloadFollowsTheCurrentDevice) {
    // The controller's address match needs the current device id to equal the row's device
    // exactly: "phone-a" finds nothing, whereas the local-file rule above ignores case.
    struct Case {
        const wchar_t* device;
        const wchar_t* url;
        int32_t resType;
        bool controllerSame;
        bool keySame;
    };
    const Case cases[] = {
        {L"", L"http://example.com/a.apk", eResType_App, false, false},
        // The installer's task has no device either: its address counts for the key.
        {L"", L"http://example.com/assistant.apk", eResType_AssistantInstaller, true, true},
        {L"phone-a", L"http://example.com/a.apk", eResType_App, false, false},
        {L"OTHER-PHONE", L"http://example.com/B.mp4", eResType_Video, true, true},
    };
    for (const Case& c : cases) {
        CurrentDeviceData device;
        device.deviceId = c.device;
        device.platform = ePhoneOS_IOS;
        // Each case replaces the current device before both checks, and the last case's device
        // stays current afterwards.
        shell->SetCurrentDevice(device);
        EXPECT_EQ(controller->ExistSameDownload(c.url, c.resType), c.controllerSame) << c.device << L" " << c.url;
        EXPECT_EQ(KeyRefused(c.url, c.resType, L"", L""), c.keySame) << c.device << L" " << c.url;
    }
}

// The query names the first matching task in list order; a task replaced moves to the
// end of that order.
TEST_F(DuplicateRulesTest, DownloadTaskIdIsTheFirstMatchInListOrder) {
    // Either row could answer this address; the first in list order does. The address is matched
    // ignoring case, the type must match, and a removed row is not found.
    EXPECT_EQ(TaskIdOf(L"http://EXAMPLE.com/a.apk", eResType_App), firstA);
    EXPECT_EQ(TaskIdOf(L"http://example.com/a.apk", eResType_Video), 0);
    EXPECT_EQ(TaskIdOf(L"http://example.com/gone.zip", eResType_File), 0);

    TaskItem first;
    ASSERT_TRUE(list()->CopyById(firstA, first));
    // ReplaceTask puts the copy back at the end of the list order, so secondA now comes first.
    ASSERT_TRUE(data()->ReplaceTask(first));
    EXPECT_EQ(TaskIdOf(L"http://example.com/A.APK", eResType_App), secondA);

    ASSERT_TRUE(data()->RemoveTask(secondA));
    // With secondA removed, the moved firstA is the only match again.
    EXPECT_EQ(TaskIdOf(L"http://example.com/A.APK", eResType_App), firstA);
}

}  // namespace
