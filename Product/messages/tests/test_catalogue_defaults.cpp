// The defaults that are not zero, false or empty: answer fields start at values that
// read as "no answer", so a query that nobody answers is a negative answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "catalogue_test_support.h"
#include "messages/Messages.h"

namespace {

// One row of the defaults table. `field` is the "Type.member" text that names a failing row,
// `read` builds the record and reads the field back, and `expected` is the value that field must
// hold.
struct DefaultCase {
    const char* field;
    std::function<int64_t()> read;  // reads the field of a freshly built record
    // DEFAULT_OF casts every field to int64_t, so bool, enum and int32_t defaults share one
    // column. For example, a true bool is expected as 1 and ePhoneOS_None as -1.
    int64_t expected;
};

// Builds the record, then reads the field from a copy of it: the default must survive
// the copy that every hand-off makes.
#define DEFAULT_OF(Type, member) \
#Type "." #member, [] { const Type built; const Type copy(built); return int64_t(copy.member); }

// All rows are checked in one test, so a new default costs one line. EXPECT_EQ rather than
// ASSERT_EQ reports every wrong row in a single run instead of stopping at the first.
TEST(CatalogueDefaultsTest, NonZeroDefaults) {
    // Rows expecting 0 are kept as well. They pin fields that sit beside non-zero defaults in the
    // same record, such as DeviceInfoCacheData.flag4 after three fields that start at 1.
    const DefaultCase cases[] = {
        // Payload records.
        {DEFAULT_OF(CurrentDeviceData, platform), -1},
        {DEFAULT_OF(DeviceDetailData, platform), -1},
        {DEFAULT_OF(DeviceInfoCacheData, isRooted), 1},
        {DEFAULT_OF(DeviceInfoCacheData, flag2), 1},
        {DEFAULT_OF(DeviceInfoCacheData, isJailbroken), 1},
        {DEFAULT_OF(DeviceInfoCacheData, flag4), 0},
        {DEFAULT_OF(DeviceInfoCacheData, detail.platform), -1},
        {DEFAULT_OF(FileMsg, requestId), -1},
        {DEFAULT_OF(GroupMessageTaskItemInfoBase, taskItem.RequestId), -1},
        {DEFAULT_OF(GroupMessageTaskItemInfoBase, taskItem.State), eTaskState_Waiting},
        // Current device.
        {DEFAULT_OF(NotifyDeviceChangeMsg, device.platform), -1},
        {DEFAULT_OF(RequestCurrentDeviceMsg, device.platform), -1},
        {DEFAULT_OF(RequestDeviceInfoCacheMsg, info.isRooted), 1},
        {DEFAULT_OF(RequestDeviceInfoCacheMsg, info.detail.platform), -1},
        // Media modules: request ids start at "no request".
        {DEFAULT_OF(RequestAddMusicMsg, requestId), -1},
        {DEFAULT_OF(RequestAddVideoMsg, requestId), -1},
        {DEFAULT_OF(QuilletRequestAddPhotosMsg, reserved1), -1},
        {DEFAULT_OF(QuilletRequestAddPhotosMsg, loaded), 1},
        {DEFAULT_OF(RequestInstallApplicationMsg, lastResult), -1},
        {DEFAULT_OF(RequestInstallApplicationMsg, requestId), -1},
        {DEFAULT_OF(RequestLumiskReaderInstallStatusMsg, requestId), -1},
        {DEFAULT_OF(RequestUpLoadLocalEBookMsg, requestId), -1},
        {DEFAULT_OF(RequestUploadFileToUSBDiskMsg, requestId), -1},
        {DEFAULT_OF(RequestThemeImportMsg, requestId), -1},
        {DEFAULT_OF(RequestIsThemeZipAndInstallAppMsg, reserved1), -1},
        {DEFAULT_OF(ResponseApplicationStatusMsg, resultCode), -1},
        // Task list: refused until answered.
        {DEFAULT_OF(RequestAddDownloadTaskMsg, resultFlag), 1},
        {DEFAULT_OF(RequestAddDownloadTaskMsg, platform), -1},
        {DEFAULT_OF(RequestAddDownloadTaskMsg, taskId), 0},
        {DEFAULT_OF(RequestTaskStatusMsg, resultFlag), 1},
        {DEFAULT_OF(ResponseRunningTaskItemInfoMsg, taskItem.Platform), -1},
        // Task centre.
        {DEFAULT_OF(RequestGetTaskResItemInfoByLocalFileMsg, resultFlag), 1},
        {DEFAULT_OF(RequestGetRunningTaskItemInfoMsg, resultFlag), 1},
        {DEFAULT_OF(RequestGetRunningTaskItemInfoMsg, taskItem.RequestId), -1},
        {DEFAULT_OF(ReponseGetDevicePosMsg, platform), -1},
        {DEFAULT_OF(RequestUploadResource, taskItem.IsPartner), 1},
        // Downloads.
        {DEFAULT_OF(RequestDownloadMsg, isSuccess), 0},
        {DEFAULT_OF(RequestDownloadMsg, downloadId), -1},
        {DEFAULT_OF(RequestDownloadMsg, existingId), -1},
        {DEFAULT_OF(RequestDownloadRecordInfoMsg, resultFlag), 1},
        {DEFAULT_OF(ResponseDownloadOtherCompleteMsg, requestId), -1},
        {DEFAULT_OF(ResponseDownloadOtherCompleteMsg, taskItem.State), eTaskState_Waiting},
        {DEFAULT_OF(ResponseDownloadOtherCompleteMsg, taskItem.TaskType), 0},
        {DEFAULT_OF(ResponseDownloadOtherCompleteMsg, taskItem.ResType), 0},
        // Devices, apps and previews of the task centre.
        {DEFAULT_OF(RequestMatchAppMsg, taskId), -1},
        {DEFAULT_OF(RequestMatchAppMsg, requestId), -1},
        {DEFAULT_OF(RequesteParseOneAppFileInfoMsg, requestId), -1},
    };
    for (const DefaultCase& c : cases) {
        // The streamed name is the macro's stringized "Type.member", for example
        // "RequestAddDownloadTaskMsg.resultFlag", so a failure says which row broke.
        EXPECT_EQ(c.read(), c.expected) << c.field;
    }
}

#undef DEFAULT_OF

TEST(CatalogueDefaultsTest, PointerFieldHoldsAWholeAddress) {
    // A field narrower than a pointer fails the build here, before the run-time check below could
    // ever see a shortened address.
    static_assert(sizeof(RequestClassExistUIMsg::module) == sizeof(void*));
    int object = 0;
    RequestClassExistUIMsg query;
    EXPECT_EQ(query.module, nullptr);
    // The copy made on the next step must hand back this exact address, not just a non-null one.
    query.module = &object;
    const RequestClassExistUIMsg copy(query);
    EXPECT_EQ(copy.module, &object);
}

// With nobody attached to answer, every query keeps its defaults and so reads as
// "no", "none" or "refused".
TEST(CatalogueDefaultsTest, UnansweredQueriesReadAsNoAnswer) {
    // Nothing is attached in this test, so each GetData finds no query handler. Its return value
    // is ignored, and only the fields left at their constructor values are checked.
    RequestCurrentDeviceMsg device;
    device.GetData();
    EXPECT_EQ(device.device.phone, 0);
    EXPECT_TRUE(device.device.deviceId.empty());
    EXPECT_EQ(device.device.platform, ePhoneOS_None);

    RequestAddDownloadTaskMsg add;
    add.GetData();
    EXPECT_EQ(add.resultFlag, 1);
    EXPECT_EQ(add.taskId, 0);

    RequestTaskStatusMsg status;
    // A non-zero task id is set so that the query names a task. Even so, resultFlag stays 1 and
    // state stays 0 without an answer.
    status.taskId = 5;
    status.GetData();
    EXPECT_EQ(status.resultFlag, 1);
    EXPECT_EQ(status.state, 0);

    RequestGetRunningTaskItemInfoMsg running;
    running.GetData();
    EXPECT_EQ(running.resultFlag, 1);

    RequestGetTaskResItemInfoByLocalFileMsg byFile;
    byFile.GetData();
    EXPECT_EQ(byFile.resultFlag, 1);

    RequestDownloadMsg download;
    download.GetData();
    // Failure shows in two ways here: isSuccess stays false, and downloadId stays at the -1 the
    // table above also pins.
    EXPECT_FALSE(download.isSuccess);
    EXPECT_EQ(download.downloadId, -1);

    RequestDownloadRecordInfoMsg record;
    record.GetData();
    EXPECT_EQ(record.resultFlag, 1);

    RequestUploadFileToUSBDiskMsg upload;
    upload.GetData();
    EXPECT_EQ(upload.requestId, -1);

    QuilletRequestAddPhotosMsg photo;
    photo.GetData();
    // This record and RequestIsThemeZipAndInstallAppMsg start the base part's reserved1 at -1.
    // That is why the every-type test checks only reserved2 and reserved3 for zero on a new
    // message.
    EXPECT_EQ(photo.reserved1, -1);

    RequestCancelInstallApplicationMsg cancel;
    cancel.GetData();
    EXPECT_FALSE(cancel.isCanceled);

    RequestAndroidMergedDeviceIDMsg merged;
    merged.GetData();
    EXPECT_FALSE(merged.isSame);

    RequestDeviceConnectInfoMsg connected;
    connected.GetData();
    EXPECT_FALSE(connected.isConnected);

    RequestHaveSameDeviceMsg same;
    same.GetData();
    // An empty id is the "no matching device" answer, because nobody filled it in.
    EXPECT_TRUE(same.sameDeviceId.empty());

    RequesteParseOneAppFileInfoMsg parse;
    parse.GetData();
    EXPECT_EQ(parse.requestId, -1);
}

// A query handler that answers overwrites the starting refusal.
TEST(CatalogueDefaultsTest, AnsweredQueryReplacesTheRefusal) {
    // The handler attaches in its constructor and detaches in its destructor at the end of this
    // test. Later tests therefore again see queries that nobody answers.
    struct Controller : public BaseGetData<RequestAddDownloadTaskMsg> {
        Controller() { SetAvailable(true); }
        ~Controller() override { SetAvailable(false); }
        using BaseGetData<RequestAddDownloadTaskMsg>::Handle;
        bool Handle(RequestAddDownloadTaskMsg* message) override {
            // Both answer fields are written. Setting resultFlag to 0 alone would leave taskId at
            // 0, which reads as no task.
            message->resultFlag = 0;
            message->taskId = 17;
            return true;
        }
    } controller;

    RequestAddDownloadTaskMsg add;
    // Only the URL is filled in. The handler above reads no field of the request, so the answer
    // does not depend on it.
    add.resource.url = L"http://127.0.0.1/a.apk";
    add.GetData();
    // Seeing 0 and 17 shows the in-place answer replaced the constructor's refusal on the same
    // object that GetData was called on.
    EXPECT_EQ(add.resultFlag, 0);
    EXPECT_EQ(add.taskId, 17);
}

}  // namespace
