// The running-task batch, the catalogue's one group message: what its copies carry.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "catalogue_test_support.h"
#include "messages/Messages.h"

namespace {

using catalogue_test::CountingHandler;

ResponseRunningTaskItemInfoMsg FilledBatchItem() {
    ResponseRunningTaskItemInfoMsg message;
    catalogue_test::FillBasePart(message);
    message.resultFlag = 0;
    message.resultCode = 7;
    message.resultString = L"batch";
    message.isShowResult = true;
    message.itemCount = 2;
    message.batchKind = 1;
    message.taskItem = TaskItem(L"a.apk", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Running);
    message.taskItem._id = 9;
    message.taskItem.URL = L"http://127.0.0.1/a.apk";
    message.taskItem.ExtraParams["f_jailbreak"] = "1";
    return message;
}

void ExpectGroupCopyOf(const ResponseRunningTaskItemInfoMsg& copy, const ResponseRunningTaskItemInfoMsg& source) {
    // The flag and the whole payload travel with the copy...
    EXPECT_EQ(copy.m_flag, source.m_flag);
    EXPECT_EQ(copy.resultFlag, source.resultFlag);
    EXPECT_EQ(copy.resultCode, source.resultCode);
    EXPECT_EQ(copy.resultString, source.resultString);
    EXPECT_EQ(copy.isShowResult, source.isShowResult);
    EXPECT_EQ(copy.itemCount, source.itemCount);
    EXPECT_EQ(copy.batchKind, source.batchKind);
    EXPECT_EQ(copy.taskItem, source.taskItem);
    // The handler list is the copy's own, with the same handlers in the same order.
    EXPECT_EQ(copy.HandlerCount(), source.HandlerCount());
    EXPECT_EQ(copy.HandlerList(), source.HandlerList());
    if (!source.HandlerList().empty()) {
        EXPECT_NE(copy.HandlerList().data(), source.HandlerList().data());
    }
}

TEST(CatalogueGroupTest, CopyAndAssignmentCarryFlagPayloadAndHandlersButNotReservedFields) {
    CountingHandler<ResponseRunningTaskItemInfoMsg> panel;
    CountingHandler<ResponseRunningTaskItemInfoMsg> secondPanel;
    ResponseRunningTaskItemInfoMsg source = FilledBatchItem();
    source.BeginGroup();
    ASSERT_EQ(source.HandlerCount(), 2u);

    const ResponseRunningTaskItemInfoMsg copy(source);
    ExpectGroupCopyOf(copy, source);
    // The reserved fields stay behind: the copy's are those of a new message.
    EXPECT_EQ(copy.reserved1, 0);
    EXPECT_EQ(copy.reserved2, 0);
    EXPECT_EQ(copy.reserved3, 0);
    EXPECT_TRUE(copy.reservedString.empty());

    ResponseRunningTaskItemInfoMsg assigned;
    assigned = source;
    ExpectGroupCopyOf(assigned, source);

    // Changing the source afterwards leaves the copies as they were.
    source.taskItem.Name = L"changed";
    source.taskItem.ExtraParams.clear();
    EXPECT_EQ(copy.taskItem.Name, L"a.apk");
    EXPECT_EQ(copy.taskItem.ExtraParams.size(), 1u);
}

TEST(CatalogueGroupTest, ItemCopyReachesOnlyTheHandlersListedAtTheBegin) {
    CountingHandler<ResponseRunningTaskItemInfoMsg> early;
    ResponseRunningTaskItemInfoMsg message = FilledBatchItem();
    message.BeginGroup();
    CountingHandler<ResponseRunningTaskItemInfoMsg> late;

    ResponseRunningTaskItemInfoMsg item(message);
    item.Send();
    EXPECT_EQ(early.handled, 1);
    EXPECT_EQ(early.last, &item);
    EXPECT_EQ(late.handled, 0);

    // A new group takes the handlers attached now; an earlier copy keeps its list.
    message.BeginGroup();
    EXPECT_EQ(message.HandlerCount(), 2u);
    EXPECT_EQ(item.HandlerCount(), 1u);
    message.Send();
    EXPECT_EQ(late.handled, 1);
}

TEST(CatalogueGroupTest, MessageOutsideAGroupReachesNoHandler) {
    CountingHandler<ResponseRunningTaskItemInfoMsg> panel;
    ResponseRunningTaskItemInfoMsg message;
    EXPECT_EQ(message.HandlerCount(), 0u);
    message.Send();
    EXPECT_EQ(panel.handled, 0);
}

TEST(CatalogueGroupTest, OneItemToManyHandlersExaminesEachHandlerOnce) {
    std::vector<std::unique_ptr<CountingHandler<ResponseRunningTaskItemInfoMsg>>> panels;
    for (int i = 0; i < 1000; ++i) {
        panels.push_back(std::make_unique<CountingHandler<ResponseRunningTaskItemInfoMsg>>());
    }
    ResponseRunningTaskItemInfoMsg message = FilledBatchItem();
    message.BeginGroup();
    const std::uint64_t before = GroupListEntriesExamined();
    ResponseRunningTaskItemInfoMsg item(message);
    item.Send();
    // Scanning the list for each handler offered would examine 500,500 entries.
    EXPECT_LE(GroupListEntriesExamined() - before, 2000u);
    for (const auto& panel : panels) EXPECT_EQ(panel->handled, 1);
}

}  // namespace
