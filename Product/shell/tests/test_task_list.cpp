// The task list's rows: what a row is built with, its setters, the list machinery of the
// panel base, thumbnails, and what a task's state makes its row show.
#include <png.h>

#include "hesper/CStrOperation.h"
#include "marrix/CommonTipBox.h"
#include "ovlin/CConfig.h"
#include "task_panel_support.h"

namespace {

using shell_test::MakeTask;
using shell_test::Pump;
using shell_test::Text;

class TaskListTest : public shell_test::TaskPanelTest {};

// ---- Row building ----

TEST_F(TaskListTest, OnlyDownloadRowsHaveStartAndPauseButtons) {
    Add(MakeTask(1, eTaskType_Download, eResType_App, eTaskState_Paused));
    Add(MakeTask(2, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    Add(MakeTask(3, eTaskType_Install, eResType_App, eTaskState_Waiting));
    EXPECT_NE(Row(1)->GetStartButton(), nullptr);
    EXPECT_NE(Row(1)->GetPauseButton(), nullptr);
    for (int id : {2, 3}) {
        EXPECT_EQ(Row(id)->GetStartButton(), nullptr) << id;
        EXPECT_EQ(Row(id)->GetPauseButton(), nullptr) << id;
        ASSERT_NE(Row(id)->GetRemoveButton(), nullptr) << id;
    }
    // The task id travels with the item and its buttons; the buttons talk to the panel.
    EXPECT_EQ(Row(1)->GetTableItem()->GetUserData(), 1u);
    EXPECT_EQ(Row(1)->GetRemoveButton()->GetUserData(), 1u);
    EXPECT_EQ(Row(1)->GetRemoveButton()->GetINotifyUI(), static_cast<INotifyUI*>(panel));
    EXPECT_EQ(Row(1)->GetTableItem()->GetId(), L"1");
}

TEST_F(TaskListTest, SizeLabelAtBuildTimeAndAfterAChange) {
    struct Case {
        int taskType, resType;
        int64_t size;
        std::wstring built;
    } cases[] = {
        {eTaskType_Upload, eResType_App, 0, L"0B"},
        {eTaskType_Upload, eResType_Folder, 0, L""},
        {eTaskType_Download, eResType_App, 0, L""},
        {eTaskType_Upload, eResType_Music, -5, L""},
        {eTaskType_Upload, eResType_Music, 2048, CStrOperation::FormatFileSize(2048)},
    };
    int id = 10;
    for (const auto& c : cases) {
        TaskItem task = MakeTask(++id, c.taskType, c.resType, eTaskState_Waiting);
        task.FileSize = c.size;
        Add(task);
        EXPECT_EQ(Row(id)->GetSizeLabel()->GetText(), c.built) << id;
    }
    // A size that changes to 0 shows "0B" for every task, a folder too.
    Row(13)->SetFileSize(0);
    Row(12)->SetFileSize(5);
    Row(12)->SetFileSize(0);
    EXPECT_EQ(Row(12)->GetSizeLabel()->GetText(), L"0B");
    EXPECT_EQ(Row(12)->GetSizeLabel()->GetToolTip(), Text(L"TaskListItem_Size") + L"0B");
}

TEST_F(TaskListTest, FilterDataFollowsThePlatformAndMergedId) {
    struct Case {
        int platform;
        std::wstring merged, expected;
    } cases[] = {
        {ePhoneOS_None, L"", L""},
        {ePhoneOS_IOS, L"", L"IOS-DEV"},
        {ePhoneOS_Android, L"", L""},
        {ePhoneOS_Android, L"M1", L"M1"},
    };
    int id = 20;
    for (const auto& c : cases) {
        TaskItem task = MakeTask(++id, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
        task.Platform = c.platform;
        task.DeviceID = L"IOS-DEV";
        task.mergedid = c.merged;
        TaskListItemData row(panel->GetTable(), &task, panel);
        std::unique_ptr<CSimpleTableItemUI> item(row.BuildRow(true));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetFilterData(), c.expected) << id;
    }
    TaskListItemData empty(panel->GetTable(), nullptr, panel);
    EXPECT_EQ(empty.BuildRow(false), nullptr);
    EXPECT_EQ(empty.GetTaskState(), eTaskState_Waiting);
    EXPECT_FALSE(empty.SetTaskProgress(5));
}

TEST_F(TaskListTest, DeviceLabelShowsTheDeviceOrThePlatform) {
    TaskItem upload = MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
    upload.DeviceID = L"D1";
    upload.DeviceName = L"Phone A";
    Add(upload);
    ASSERT_NE(Row(1)->GetDeviceNameLabel(), nullptr);
    EXPECT_TRUE(Row(1)->GetDeviceNameLabel()->IsVisible());
    EXPECT_EQ(Row(1)->GetDeviceNameLabel()->GetText(), L"Phone A");

    // Hidden device: the platform label takes over, made on demand.
    Row(1)->UpdateDevice(true, ePhoneOS_Android, L"D1", L"M", L"");
    EXPECT_FALSE(Row(1)->GetDeviceNameLabel()->IsVisible());
    ASSERT_NE(Row(1)->GetPlatformLabel(), nullptr);
    EXPECT_EQ(Row(1)->GetPlatformLabel()->GetText(), Text(L"EnumPhoneOS_Android"));
    EXPECT_EQ(Row(1)->GetTask()->mergedid(), L"M");
}

// ---- Status line ----

TEST_F(TaskListTest, LongFailureTextsGetATooltipAndAnEllipsis) {
    Add(MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    TaskListItemData* row = Row(1);
    row->GetTask()->MatchOver = true;
    const std::wstring longText(70, L'a');  // 70 * 6.5 = 455 > 380
    row->SetStatusText(true, true, false, longText);
    EXPECT_EQ(row->GetStatusLabel()->GetToolTip(), longText);
    EXPECT_EQ(row->GetStatusLabel()->GetAttribute(L"txt.endellipsis"), L"1");
    EXPECT_EQ(row->GetStatusLabel()->GetAttribute(L"txt.textcolor"), L"ef4300");
    EXPECT_TRUE(row->GetRetryButton()->IsVisible());
    EXPECT_FALSE(row->GetTask()->MatchOver);  // a shown failure makes a retry check again

    row->SetStatusText(true, true, false, std::wstring(58, L'a'));  // 377
    EXPECT_EQ(row->GetStatusLabel()->GetToolTip(), L"");
    EXPECT_FALSE(row->GetStatusLabel()->IsMouseEnabled());
    row->SetStatusText(false, false, false, L"ok");
    EXPECT_EQ(row->GetStatusLabel()->GetAttribute(L"txt.textcolor"), L"999999");
    EXPECT_FALSE(row->GetRetryButton()->IsVisible());
}

TEST_F(TaskListTest, InstallFailureKeepsTheDetailBehindTheErrorIcon) {
    Add(MakeTask(1, eTaskType_Install, eResType_App, eTaskState_Waiting));
    TaskListItemData* row = Row(1);
    row->SetStatusText(true, true, true, L"INSTALL_FAILED_OLDER_SDK");
    EXPECT_EQ(row->GetStatusLabel()->GetText(), Text(L"AppResult_COMMAND_Fail"));
    EXPECT_TRUE(row->GetErrorIcon()->IsVisible());
    EXPECT_EQ(row->GetErrorDetail(), L"INSTALL_FAILED_OLDER_SDK");

    CommonTipBox::ClearShown();
    row->GetErrorIcon()->SendEvent(UIEVENT_MOUSEENTER);
    ASSERT_EQ(CommonTipBox::Shown().size(), 1u);
    EXPECT_EQ(CommonTipBox::Shown()[0].text, L"INSTALL_FAILED_OLDER_SDK");
    EXPECT_EQ(CommonTipBox::Shown()[0].anchor, row->GetErrorIcon());
    EXPECT_TRUE(CommonTipBox::IsVisible());
    row->GetErrorIcon()->SendEvent(UIEVENT_MOUSELEAVE);
    EXPECT_FALSE(CommonTipBox::IsVisible());

    // Any other line hides the icon and forgets the detail.
    row->SetStatusText(false, false, false, L"later");
    EXPECT_FALSE(row->GetErrorIcon()->IsVisible());
    EXPECT_EQ(row->GetErrorDetail(), L"");
}

TEST_F(TaskListTest, LocalFileMissingFailsOnlyWaitingOrFailedCopies) {
    Add(MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Paused));
    Add(MakeTask(2, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    const std::wstring paused = StatusText(1);
    Row(1)->ShowLocalFileMissing();
    EXPECT_EQ(StatusText(1), paused);
    EXPECT_EQ(Row(1)->GetTaskState(), eTaskState_Paused);
    EXPECT_EQ(Row(1)->GetStatusLabel()->GetAttribute(L"txt.textcolor"), L"ef4300");
    Row(2)->ShowLocalFileMissing();
    EXPECT_EQ(StatusText(2), Text(L"LocalFile_Miss"));
    EXPECT_EQ(Row(2)->GetTaskState(), eTaskState_Failed);
}

// ---- Thumbnails and icons ----

void WritePng(const std::filesystem::path& path, int w, int h) {
    std::vector<unsigned char> pixels(static_cast<size_t>(w * h * 4), 0x7f);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

TEST_F(TaskListTest, ThumbnailsAreMadeOncePerNameAndSize) {
    const std::wstring first = MakeFile("a/pic.png");
    const std::wstring second = MakeFile("b/pic.png");
    WritePng(sys::ToHostPath(first).value(), 80, 60);
    WritePng(sys::ToHostPath(second).value(), 80, 60);

    const std::wstring thumb = MakePreviewThumbnail(37, 37, first);
    EXPECT_EQ(thumb, CConfig::GetInstance()->GetDataFolder() + L"Preview\\pic_37x37.png");
    png_image made{};
    made.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&made, sys::ToHostPath(thumb)->c_str()));
    EXPECT_EQ(made.width, 37u);
    EXPECT_EQ(made.height, 37u);
    png_image_free(&made);
    // Same name, other folder: the same file, not made again.
    const auto before = std::filesystem::last_write_time(*sys::ToHostPath(thumb));
    EXPECT_EQ(MakePreviewThumbnail(37, 37, second), thumb);
    EXPECT_EQ(std::filesystem::last_write_time(*sys::ToHostPath(thumb)), before);

    EXPECT_EQ(MakePreviewThumbnail(37, 37, L""), L"");
    EXPECT_EQ(MakePreviewThumbnail(37, 37, MakeFile("c/missing.txt", "not an image")), L"");
    EXPECT_EQ(MakePreviewThumbnail(37, 37, L"C:\\nowhere\\x.png"), L"");
}

TEST_F(TaskListTest, IconFallsBackToTheResourceTypesDefault) {
    Add(MakeTask(1, eTaskType_Upload, eResType_Photo, eTaskState_Waiting));
    EXPECT_EQ(Row(1)->GetIcon()->GetAttribute(L"bkDefault.image"), L"#TaskIcon_DefaultWallpaper");
    const std::wstring image = MakeFile("p/photo.png");
    WritePng(sys::ToHostPath(image).value(), 10, 10);
    ResponseNetworkPreviewMsg preview;
    preview.taskId = 1;
    preview.localFilePath = image;
    preview.SendToUI();
    EXPECT_EQ(Row(1)->GetIcon()->GetAttribute(L"bkDefault.image"), L"");
    EXPECT_NE(Row(1)->GetIcon()->GetAttribute(L"bk.image").find(L"photo_37x37.png"), std::wstring::npos);
    EXPECT_EQ(Row(1)->GetTask()->PreviewImageFilePath(), image);

    const std::pair<int, const wchar_t*> icons[] = {
        {1, L"#TaskIcon_DefaultAppGame"}, {3, L"#TaskIcon_DefaultRingtone"}, {8, L"#TaskIcon_DefaultWallpaper"},
        {9, L"#TaskIcon_DefaultFile"},    {10, L"#TaskIcon_Assist"},         {11, L"#TaskIcon_DefaultDocument"},
        {0, L"#TaskIcon_Default"},        {12, L"#TaskIcon_Default"},
    };
    for (const auto& [type, icon] : icons) EXPECT_EQ(GetDefaultTaskIcon(type), icon) << type;
}

TEST_F(TaskListTest, NameLabelNarrowsByItsReservedWidth) {
    CNameLabel label(64);
    RECT rc;
    rc.left = 10;
    rc.top = 0;
    rc.right = 310;
    rc.bottom = 20;
    label.OnSize(rc);
    EXPECT_EQ(label.GetAttribute(L"maxwidth"), L"236");
}

// ---- List machinery ----

TEST_F(TaskListTest, InsertingAnExistingIdKeepsOneRow) {
    const TaskItem task = MakeTask(5, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
    panel->InsertRow(task, false);
    panel->InsertRow(task, true);
    EXPECT_EQ(RowIds(), (std::vector<int32_t>{5}));
    EXPECT_EQ(panel->GetTable()->GetItemCount(), 1);
}

TEST_F(TaskListTest, EmptyListChecksAndTip) {
    EXPECT_TRUE(panel->IsAllChecked());
    EXPECT_FALSE(panel->IsAnyChecked());
    panel->UpdateEmptyState();
    EXPECT_TRUE(panel->GetEmptyTip()->IsShown());
    EXPECT_FALSE(Top(L"Top.chkSelAll")->IsEnabled());

    Add(MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    EXPECT_FALSE(panel->GetEmptyTip()->IsShown());
    EXPECT_TRUE(Top(L"Top.chkSelAll")->IsEnabled());
    EXPECT_FALSE(panel->IsAllChecked());
    Check(1);
    EXPECT_TRUE(panel->IsAllChecked());
    EXPECT_TRUE(panel->IsAnyChecked());
    EXPECT_EQ(panel->GetCheckedTaskCount(), 1);

    // Clearing does not touch the tip until the next empty-state refresh.
    panel->ClearRows();
    EXPECT_FALSE(panel->GetEmptyTip()->IsShown());
    panel->UpdateEmptyState();
    EXPECT_TRUE(panel->GetEmptyTip()->IsShown());
}

TEST_F(TaskListTest, GroupHeaderGoesWithItsLastRow) {
    panel->InsertGroupedRow(MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting), L"G", L"Group", false);
    panel->InsertGroupedRow(MakeTask(2, eTaskType_Upload, eResType_Music, eTaskState_Waiting), L"G", L"Group", true);
    auto* header = dynamic_cast<CSimpleTableItemUI*>(panel->GetTable()->GetListItem(0));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetId(), L"G");
    EXPECT_EQ(header->GetChildItemCount(), 2);
    EXPECT_EQ(header->GetChildItem(0)->GetId(), L"2");  // at the top of its group
    panel->RemoveRow(1);
    EXPECT_EQ(panel->GetTable()->GetItemCount(), 2);
    panel->RemoveRow(2);
    EXPECT_EQ(panel->GetTable()->GetItemCount(), 0);
}

TEST_F(TaskListTest, CheckAllAndInvertSkipRowsWithoutUsableCheckBoxes) {
    for (int id = 1; id <= 3; ++id) Add(MakeTask(id, eTaskType_Download, eResType_App, eTaskState_Paused));
    TaskItem installer = MakeTask(4, eTaskType_Download, eResType_AssistantInstaller, eTaskState_Paused);
    Add(installer);
    panel->CheckAll(true);
    std::vector<int32_t> checked;
    panel->GetCheckedTaskIds(checked);
    EXPECT_EQ(checked, (std::vector<int32_t>{1, 2, 3}));  // the assistant's installer takes no part
    EXPECT_TRUE(panel->IsAllChecked());
    Check(2, false);
    panel->InvertChecks(false);
    checked.clear();
    panel->GetCheckedTaskIds(checked);
    EXPECT_EQ(checked, (std::vector<int32_t>{2}));
}

TEST_F(TaskListTest, ManyRowsAreAddedWithoutWalkingTheTableAgain) {
    CTableUI* table = panel->GetTable();
    const int rebuilds = table->OrderRebuildsForTest();
    constexpr int kRows = 1000;
    for (int id = 1; id <= kRows; ++id) Add(MakeTask(id, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    // Each row extends the display order in place; walking the tree again per row (or
    // per index) would rebuild it thousands of times.
    EXPECT_LT(table->OrderRebuildsForTest() - rebuilds, 5);
    ASSERT_EQ(table->GetItemCount(), kRows);
    EXPECT_EQ(table->GetListItem(kRows - 1)->GetId(), std::to_wstring(kRows));
    EXPECT_EQ(table->GetListItemIndex(table->GetListItem(700)), 700);
    ASSERT_NE(panel->FindRow(777), nullptr);
    EXPECT_EQ(panel->FindRow(777)->GetTaskId(), 777);
    EXPECT_FALSE(panel->IsAnyChecked());
    Check(700);
    EXPECT_TRUE(panel->IsAnyChecked());
    EXPECT_FALSE(panel->IsAllChecked());
    Check(700, false);
    EXPECT_FALSE(panel->IsAnyChecked());
    panel->RemoveRow(500);
    EXPECT_EQ(panel->FindRow(500), nullptr);
    EXPECT_EQ(table->GetItemCount(), kRows - 1);
    EXPECT_EQ(table->GetListItem(499)->GetId(), L"501");
}

// Rows taken out one by one (as the task centre reports each removal) leave the display
// order in place: from the top, from the bottom and here and there in the middle, the
// table keeps its order, check marks and row places without walking its tree again.
TEST_F(TaskListTest, RowsTakenOutOneByOneKeepTheOrderWithoutWalkingTheTable) {
    CTableUI* table = panel->GetTable();
    constexpr int kRows = 1000;
    for (int id = 1; id <= kRows; ++id) Add(MakeTask(id, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    for (int id : {5, 350, 640, 999}) Check(id);
    std::vector<int32_t> left(kRows);
    for (int i = 0; i < kRows; ++i) left[static_cast<std::size_t>(i)] = i + 1;
    const int rebuilds = table->OrderRebuildsForTest();
    auto takeOut = [&](int32_t id) {
        panel->RemoveRow(id);
        std::erase(left, id);
    };
    for (int id = 1; id <= 300; ++id) takeOut(id);       // from the top
    for (int id = kRows; id > 900; --id) takeOut(id);    // from the bottom
    for (int id = 301; id <= 900; id += 3) takeOut(id);  // here and there
    EXPECT_LT(table->OrderRebuildsForTest() - rebuilds, 5);

    ASSERT_EQ(table->GetItemCount(), static_cast<int>(left.size()));
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(table->GetListItem(static_cast<int>(i))->GetId(), std::to_wstring(left[i])) << i;
    }
    EXPECT_EQ(RowIds(), left);
    EXPECT_EQ(table->GetListItemIndex(table->GetListItem(200)), 200);
    std::vector<int32_t> checked;
    panel->GetCheckedTaskIds(checked);
    EXPECT_EQ(checked, (std::vector<int32_t>{350}));  // 640 was taken out in the middle
    EXPECT_EQ(table->GetCheckedItemCount(), 1);
    // Every row keeps its height and stacks right under the one above.
    table->Resize();
    const CTableUI::Rows& rows = table->LayoutRows(67);
    ASSERT_EQ(rows.top.size(), left.size());
    for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(rows.top[i], static_cast<int>(i) * 67) << i;
    EXPECT_EQ(rows.total, static_cast<int>(left.size()) * 67);

    for (int32_t id : std::vector<int32_t>(left)) takeOut(id);
    EXPECT_EQ(table->GetItemCount(), 0);
    EXPECT_TRUE(panel->GetEmptyTip()->IsShown());
}

TEST_F(TaskListTest, ALongListMakesControlsOnlyForTheRowsInView) {
    CTableUI* table = panel->GetTable();
    const long madeBefore = CListItemUI::ContentsMadeForTest();
    const long placedBefore = table->ItemsPlacedForTest();
    constexpr int kRows = 3000;
    std::vector<TaskItem> tasks;
    for (int id = 1; id <= kRows; ++id) {
        tasks.push_back(MakeTask(id, id % 2 == 0 ? eTaskType_Download : eTaskType_Upload, eResType_Music,
                                 id % 3 == 0 ? eTaskState_Failed : eTaskState_Paused));
    }
    Batch(1, tasks);
    Pump();
    ASSERT_EQ(table->GetItemCount(), kRows);
    // Rows get controls only while near the view: a handful, not one set per task; and
    // each added row places a bounded number of items, not the whole table again.
    const long made = CListItemUI::ContentsMadeForTest() - madeBefore;
    EXPECT_LT(made, 100);
    EXPECT_LT(table->ItemsPlacedForTest() - placedBefore, 100L * kRows);
    int withControls = 0;
    for (const TaskListItemData* row : panel->Rows()) withControls += row->HasControls() ? 1 : 0;
    EXPECT_GT(withControls, 0);
    EXPECT_LT(withControls, 40);
    EXPECT_LT(table->ItemsInView().size(), 40u);
    EXPECT_TRUE(Row(kRows)->HasControls());  // the list shows its end
    EXPECT_FALSE(Row(1)->HasControls());

    // A row out of view keeps what it shows: its record changes now, its controls show it
    // when they are made again.
    Status(1, eTaskState_Failed, 0, eTaskType_Upload, L"The phone went away");
    Progress(2, eTaskState_Running, 40, eTaskType_Download);
    EXPECT_FALSE(Row(1)->HasControls());
    EXPECT_EQ(StatusText(1), L"The phone went away");
    EXPECT_TRUE(Row(1)->GetRetryButton()->IsVisible());
    EXPECT_EQ(Row(2)->GetPercentLabel()->GetText().substr(0, 3), L"40%");
    EXPECT_TRUE(Row(2)->GetProgressBar()->IsVisible());
    EXPECT_FALSE(Row(2)->GetStartButton()->IsVisible());

    // Scrolling to the top makes the first rows' controls and drops those at the end.
    table->GetVerticalScrollBar()->SetScrollPos(0);
    Pump();
    EXPECT_TRUE(Row(1)->HasControls());
    EXPECT_FALSE(Row(kRows)->HasControls());
    EXPECT_EQ(Row(1)->GetStatusLabel()->GetText(), L"The phone went away");
}

// Rows that come one group each, as a drop's rows do, while the list on screen shows
// its end: a row that the next group scrolls away again before anything is painted
// never gets controls; the rows in view get them before the paint, showing their lines
// at once.
TEST_F(TaskListTest, RowsComingOneGroupEachGetControlsOnlyWhenInViewAtAPaint) {
    CTableUI* table = panel->GetTable();
    constexpr int kRows = 300;
    sys::ShowWindow(Hwnd(), sys::SW_SHOW);
    Pump();
    const long madeBefore = CListItemUI::ContentsMadeForTest();
    for (int id = 1; id <= kRows; ++id) Add(MakeTask(id, eTaskType_Upload, eResType_Music, eTaskState_Paused));
    EXPECT_LT(CListItemUI::ContentsMadeForTest() - madeBefore, 40);
    // The list's places are up to date without a paint: it shows its end.
    EXPECT_EQ(table->GetVerticalScrollBar()->GetScrollPos(), table->GetVerticalScrollBar()->GetScrollRange());
    EXPECT_GT(table->GetVerticalScrollBar()->GetScrollRange(), 0);
    EXPECT_EQ(table->ItemsInView().back(), Row(kRows)->GetTableItem());
    sys::UpdateWindow(Hwnd());
    Pump();
    EXPECT_LT(CListItemUI::ContentsMadeForTest() - madeBefore, 40);
    ASSERT_TRUE(Row(kRows)->HasControls());
    EXPECT_EQ(Row(kRows)->GetStatusLabel()->GetText(), Text(L"Main_RequestStatus_Suspended"));
    EXPECT_FALSE(Row(1)->HasControls());
    EXPECT_FALSE(Row(kRows - 100)->HasControls());
}

TEST_F(TaskListTest, AFailedRowOutOfViewLooksForItsFileWhenItIsFirstShownOrRead) {
    CTableUI* table = panel->GetTable();
    constexpr int kRows = 400;
    // Failed uploads of files that are there or gone when the list comes; rows 1 to 4
    // stay out of view (the list shows its end).
    const std::wstring kept = MakeFile("music/kept.mp3");
    const std::wstring comesBack = MakeFile("music/comes_back.mp3");
    std::filesystem::remove(prefix() / "drive_c" / "music" / "comes_back.mp3");
    const std::wstring goesAway = MakeFile("music/goes_away.mp3");
    std::vector<TaskItem> tasks;
    for (int id = 1; id <= kRows; ++id) {
        TaskItem task = MakeTask(id, eTaskType_Upload, eResType_Music, eTaskState_Failed);
        task.resultString = L"The phone went away";
        task.LocalFilePath = id == 2 || id == 5 ? kept
                             : id == 3          ? comesBack
                             : id == 4          ? goesAway
                                                : L"C:\\gone\\song" + std::to_wstring(id) + L".mp3";
        tasks.push_back(task);
    }
    Batch(1, tasks);
    Pump();
    ASSERT_EQ(table->GetItemCount(), kRows);
    for (int id : {1, 2, 3, 4, 5, 6}) ASSERT_FALSE(Row(id)->HasControls()) << id;
    Status(5, eTaskState_Failed, 0, eTaskType_Upload, std::wstring(80, L'x'));
    Status(5, eTaskState_Paused, 0, eTaskType_Upload);
    // The file is looked for when the row is shown, not when the task came.
    MakeFile("music/comes_back.mp3");
    std::filesystem::remove(prefix() / "drive_c" / "music" / "goes_away.mp3");

    // A read of the line gives the answer without making the row's controls.
    EXPECT_EQ(Row(1)->GetStatusLine(), Text(L"LocalFile_Miss"));
    EXPECT_EQ(Row(2)->GetStatusLine(), L"The phone went away");
    EXPECT_FALSE(Row(1)->HasControls());
    // A state that leaves the line as it is leaves the missing-file line.
    Status(6, 11, 0, eTaskType_Upload);
    EXPECT_EQ(Row(6)->GetStatusLine(), Text(L"LocalFile_Miss"));
    // The controls the table makes for a row before painting it carry the line at once.
    Row(3)->GetTableItem()->EnsureContent();
    EXPECT_EQ(Row(3)->GetStatusLabel()->GetText(), L"The phone went away");
    EXPECT_EQ(Row(3)->GetStatusLabel()->GetAttribute(L"txt.textcolor"), L"ef4300");
    EXPECT_TRUE(Row(3)->GetRetryButton()->IsVisible());
    table->GetVerticalScrollBar()->SetScrollPos(0);
    Pump();
    ASSERT_TRUE(Row(4)->HasControls());
    EXPECT_EQ(StatusText(4), Text(L"LocalFile_Miss"));
    EXPECT_EQ(Row(4)->GetStatusLabel()->GetAttribute(L"txt.textcolor"), L"ef4300");
    EXPECT_TRUE(Row(4)->GetRetryButton()->IsVisible());
    EXPECT_EQ(Row(4)->GetProgressBar()->GetStyle(), L"ErrorProgressBar");
    EXPECT_EQ(StatusText(1), Text(L"LocalFile_Miss"));
    EXPECT_EQ(StatusText(2), L"The phone went away");
    for (int id : {1, 2, 3, 4}) EXPECT_EQ(Row(id)->GetTaskState(), eTaskState_Failed) << id;

    // A long failure's look stays with its row after the line changes again, as when
    // the file was looked for at once (row 5, out of view until the scroll above).
    ASSERT_TRUE(Row(5)->HasControls());
    EXPECT_EQ(StatusText(5), Text(L"Main_RequestStatus_Suspended"));
    EXPECT_EQ(Row(5)->GetStatusLabel()->GetAttribute(L"txt.endellipsis"), L"1");
}

TEST_F(TaskListTest, RowsOutOfViewHoldNoControlsYetTheirCheckMarksCount) {
    CTableUI* table = panel->GetTable();
    const long boxesBefore = CListItemUI::CheckBoxesMadeForTest();
    constexpr int kRows = 2000;
    // The first row is the companion assistant's installer: its check box is disabled.
    std::vector<TaskItem> tasks = {MakeTask(1, eTaskType_Download, eResType_AssistantInstaller, eTaskState_Paused)};
    for (int id = 2; id <= kRows; ++id) {
        tasks.push_back(MakeTask(id, id % 2 == 0 ? eTaskType_Download : eTaskType_Upload, eResType_Music,
                                 id % 2 == 0 ? eTaskState_Paused : eTaskState_Failed));
    }
    Batch(1, tasks);
    Pump();
    ASSERT_EQ(table->GetItemCount(), kRows);
    // A check box comes only with the controls of a row near the view.
    EXPECT_LT(CListItemUI::CheckBoxesMadeForTest() - boxesBefore, 100);
    for (int id : {1, 2, 3}) {
        const TaskListItemData* row = panel->FindRow(id);
        EXPECT_FALSE(row->HasControls()) << id;
        EXPECT_EQ(row->GetTableItem()->GetCheckBox(), nullptr) << id;
        EXPECT_FALSE(row->HoldsControlBlock()) << id;
    }
    // A status line many rows show alike is not copied into each of them.
    EXPECT_EQ(panel->FindRow(2)->OwnTextBytes(), 0u);

    // Check marks of rows out of view count for the queries and the batch commands.
    panel->CheckAll(true);
    EXPECT_TRUE(panel->IsAllChecked());
    std::vector<int32_t> checked;
    panel->GetCheckedTaskIds(checked);
    ASSERT_EQ(checked.size(), static_cast<std::size_t>(kRows - 1));  // not the installer
    EXPECT_EQ(checked.front(), 2);
    EXPECT_EQ(panel->FindRow(2)->GetTableItem()->GetCheckBox(), nullptr);
    panel->RemoveChecked();
    Pump();
    EXPECT_EQ(out.removes.size(), static_cast<std::size_t>(kRows - 1));
    panel->CheckAll(false);
    EXPECT_FALSE(panel->IsAnyChecked());
    panel->InvertChecks(false);
    EXPECT_TRUE(panel->IsAllChecked());
    panel->CheckAll(false);
    Check(3);
    Status(2, eTaskState_Failed, 0, eTaskType_Download);
    Progress(3, eTaskState_Running, 40, eTaskType_Upload);
    EXPECT_TRUE(panel->IsAnyChecked());
    EXPECT_FALSE(panel->IsAllChecked());

    // Scrolled into view, the rows show their check marks, lines and progress; scrolled
    // away again, their check boxes go and the marks stay.
    table->GetVerticalScrollBar()->SetScrollPos(0);
    Pump();
    ASSERT_TRUE(Row(3)->HasControls());
    ASSERT_NE(Row(3)->GetTableItem()->GetCheckBox(), nullptr);
    EXPECT_TRUE(Row(3)->GetTableItem()->GetCheckBox()->IsSelected());
    EXPECT_FALSE(Row(2)->GetTableItem()->GetCheckBox()->IsSelected());
    EXPECT_FALSE(Row(1)->GetTableItem()->GetCheckBox()->IsEnabled());
    EXPECT_EQ(StatusText(2), Text(L"TaskCenterFailForNetUnCon"));
    EXPECT_EQ(Row(2)->GetProgressBar()->GetStyle(), L"ErrorProgressBar");
    EXPECT_EQ(StatusText(3), Text(L"TaskCenterUploadIng"));
    EXPECT_EQ(Row(3)->GetPercentLabel()->GetText(), L"40%");
    EXPECT_EQ(Row(3)->GetProgressBar()->GetPos(), 40);
    EXPECT_TRUE(Row(3)->GetProgressBar()->IsVisible());
    table->GetVerticalScrollBar()->SetScrollPos(table->GetVerticalScrollBar()->GetScrollRange());
    Pump();
    EXPECT_FALSE(Row(3)->HasControls());
    EXPECT_EQ(Row(3)->GetTableItem()->GetCheckBox(), nullptr);
    EXPECT_FALSE(Row(3)->HoldsControlBlock());
    EXPECT_TRUE(Row(3)->GetTableItem()->IsCheck());

    // A row with controls that leaves the table is not looked at again (the sanitizer
    // catches a look at a freed item).
    ASSERT_TRUE(Row(kRows)->HasControls());
    panel->RemoveRow(kRows);
    table->GetVerticalScrollBar()->SetScrollPos(0);
    Pump();
    EXPECT_TRUE(Row(3)->HasControls());
    EXPECT_FALSE(Row(kRows - 1)->HasControls());
}

TEST_F(TaskListTest, RowTaskDeviceChangeKeepsItsOtherTexts) {
    TaskItem task = MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting, L"Lied \u00fcber \u4e2d");
    task.LocalFilePath = L"C:\\music\\a.mp3";
    task.URL = L"http://x/a";
    task.DeviceID = L"D1";
    task.DeviceName = L"Phone";
    task.mergedid = L"M1";
    task.Identifier = L"com.a";
    RowTask row(task);
    row.SetDeviceInfo(L"D2", L"", L"M2");
    row.SetName(L"new");
    row.SetPreviewImageFilePath(L"C:\\p.png");
    const std::pair<std::wstring, std::wstring> expected[] = {
        {row.Name(), L"new"},         {row.LocalFilePath(), L"C:\\music\\a.mp3"},
        {row.URL(), L"http://x/a"},   {row.DeviceID(), L"D2"},
        {row.DeviceName(), L""},      {row.mergedid(), L"M2"},
        {row.Identifier(), L"com.a"}, {row.PreviewImageFilePath(), L"C:\\p.png"},
    };
    for (const auto& [got, want] : expected) EXPECT_EQ(got, want);
    EXPECT_FALSE(row.HasDeviceName());
}

// Kinds kept in 16 bits: a stored value that does not fit must not wrap round onto a
// kind it is not (65,537 would read as app source 1, 66,048 as an Android device).
TEST_F(TaskListTest, RowTaskKindsThatDoNotFitMatchNoKind) {
    const std::pair<int32_t, int16_t> cases[] = {{1, 1}, {512, 512}, {-5, -5}, {65537, INT16_MIN}, {66048, INT16_MIN}};
    for (const auto& [stored, kept] : cases) {
        TaskItem task = MakeTask(1, eTaskType_Download, eResType_App, eTaskState_Waiting);
        task.appsrctype = stored;
        task.DeviceType = stored;
        const RowTask row(task);
        EXPECT_EQ(row.appsrctype, kept) << stored;
        EXPECT_EQ(row.DeviceType, kept) << stored;
    }
}

TEST_F(TaskListTest, SyncRowsKeepsUpdatesAndAdds) {
    Add(MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    Add(MakeTask(2, eTaskType_Upload, eResType_Music, eTaskState_Waiting));
    panel->SyncRows({MakeTask(2, eTaskType_Upload, eResType_Music, 3), MakeTask(3, eTaskType_Upload, eResType_Music, 3),
                     MakeTask(0, eTaskType_Upload, eResType_Music, 3)});
    EXPECT_EQ(RowIds(), (std::vector<int32_t>{2, 3}));
    panel->CheckRowsByName(L"task3");
    std::vector<int32_t> checked;
    panel->GetCheckedTaskIds(checked);
    EXPECT_EQ(checked, (std::vector<int32_t>{3}));
}

// ---- Status display ----

TEST_F(TaskListTest, StateDecidesTextBarAndButtonsOfADownload) {
    Add(MakeTask(1, eTaskType_Download, eResType_App, eTaskState_Waiting));
    struct Case {
        int state, subCode;
        std::wstring text;
        bool bar, start, pause, retry;
        const wchar_t* style;
    } cases[] = {
        {2, 0, Text(L"TaskCenterDownloadIng"), true, false, true, false, L"TaskCenterProgressBar"},
        {2, 2, Text(L"TaskCenterCombineIng"), true, false, false, false, L"TaskCenterProgressBar"},
        {3, 0, Text(L"Main_RequestStatus_DownloadWaiting"), false, false, true, false, L"TaskCenterProgressBar"},
        {4, 0, Text(L"Main_RequestStatus_Suspended"), false, true, false, false, L"TaskCenterProgressBar"},
        {8, 0, L"完成", false, false, false, false, L"TaskCenterProgressBar"},
        {9, 0, Text(L"TaskCenterFailForNetUnCon"), false, false, false, true, L"ErrorProgressBar"},
    };
    for (const auto& c : cases) {
        Status(1, c.state, c.subCode, eTaskType_Download);
        TaskListItemData* row = Row(1);
        EXPECT_EQ(StatusText(1), c.text) << c.state;
        EXPECT_EQ(row->GetProgressBar()->IsVisible(), c.bar) << c.state;
        EXPECT_EQ(row->GetPercentLabel()->IsVisible(), c.bar) << c.state;
        EXPECT_EQ(row->GetStartButton()->IsVisible(), c.start) << c.state;
        EXPECT_EQ(row->GetPauseButton()->IsVisible(), c.pause) << c.state;
        EXPECT_EQ(row->GetRetryButton()->IsVisible(), c.retry) << c.state;
        EXPECT_EQ(row->GetProgressBar()->GetStyle(), c.style) << c.state;
        EXPECT_EQ(row->GetTaskState(), c.state);
    }
    // A state outside 1..9 changes nothing.
    Status(1, 12, 0, eTaskType_Download);
    EXPECT_EQ(StatusText(1), Text(L"TaskCenterFailForNetUnCon"));
    EXPECT_TRUE(Row(1)->GetRetryButton()->IsVisible());
}

TEST_F(TaskListTest, FailureTextsByTaskType) {
    struct Case {
        int taskType, resType, subCode, appsrc;
        std::wstring result, expected;
    } cases[] = {
        {eTaskType_Download, eResType_App, 0, 1, L"", L""},
        {eTaskType_Download, eResType_App, 0, 0, L"server said no", Text(L"TaskCenterFailForNetUnCon")},
        {eTaskType_Install, eResType_App, 1, 0, L"", Text(L"AppResult_Commom_NotConnect")},
        {eTaskType_Install, eResType_App, 0, 0, L"", Text(L"AppResult_COMMAND_Fail")},
        {eTaskType_Upload, eResType_EBook, 1, 0, L"", Text(L"UploadEBook_Fail_NoLink")},
        {eTaskType_Upload, eResType_Music, 0, 0, L"", Text(L"TaskCenterFailure")},
        {eTaskType_Upload, eResType_Music, 0, 0, L"disk full", L"disk full"},
        {eTaskType_ThemeImport, eResType_Theme, 0, 0, L"", Text(L"TaskCenterFailure")},
    };
    int id = 0;
    for (const auto& c : cases) {
        TaskItem task = MakeTask(++id, c.taskType, c.resType, eTaskState_Waiting);
        task.appsrctype = c.appsrc;
        Add(task);
        Status(id, eTaskState_Failed, c.subCode, c.taskType, c.result);
        EXPECT_EQ(StatusText(id), c.expected) << id;
    }
}

TEST_F(TaskListTest, ProgressTextSpeedAndStoredProgress) {
    Add(MakeTask(1, eTaskType_Download, eResType_App, eTaskState_Running));
    Progress(1, eTaskState_Running, 40, eTaskType_Download, 0, 1000);
    EXPECT_EQ(Row(1)->GetPercentLabel()->GetText(), L"40%    " + CStrOperation::FormatFileSize(0) + L"KB/S");
    EXPECT_EQ(Row(1)->GetProgressBar()->GetPos(), 40);
    EXPECT_EQ(Row(1)->GetTask()->FileSize, 1000);
    Progress(1, eTaskState_Running, 50, eTaskType_Download, 2048.9, 1000);
    EXPECT_EQ(Row(1)->GetPercentLabel()->GetText(), L"50%    " + CStrOperation::FormatFileSize(2048) + L"/S");
    // 100% leaves the display, but the stored progress follows.
    Progress(1, eTaskState_Running, 100, eTaskType_Download, 1, 1000);
    EXPECT_EQ(Row(1)->GetProgressBar()->GetPos(), 50);
    EXPECT_EQ(Row(1)->GetTask()->Progress, 100);
}

TEST_F(TaskListTest, ProgressInAnotherStateSwitchesTheStateFirst) {
    TaskItem task = MakeTask(1, eTaskType_Install, eResType_App, eTaskState_Waiting);
    task.SubCode = eTaskSubCode_NoDevice;
    Add(task);
    Progress(1, eTaskState_Running, 30, eTaskType_Install);
    EXPECT_EQ(Row(1)->GetTaskState(), eTaskState_Running);
    EXPECT_EQ(Row(1)->GetTask()->SubCode, eTaskSubCode_None);
    EXPECT_EQ(StatusText(1), Text(L"TaskCenterInstallIng"));
    EXPECT_FALSE(Row(1)->GetErrorIcon()->IsVisible());
}

TEST_F(TaskListTest, WaitingTaskWithAVanishedFileIsReportedOncePerUpdate) {
    TaskItem task = MakeTask(1, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
    task.LocalFilePath = L"C:\\gone\\song.mp3";
    task.RequestId = 77;
    Add(task);
    const std::wstring waiting = StatusText(1);
    Pump();
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].requestId, 77);
    EXPECT_EQ(out.results[0].reserved, 1);
    EXPECT_EQ(out.results[0].result, -1000);
    EXPECT_EQ(out.results[0].errorCode, 0);
    Status(1, eTaskState_Waiting, 0, eTaskType_Upload);
    Pump();
    EXPECT_EQ(out.results.size(), 2u);
    EXPECT_EQ(StatusText(1), waiting);
    // A task without a request (as every task restored at start) is named by its id.
    TaskItem restored = MakeTask(2, eTaskType_Upload, eResType_Music, eTaskState_Waiting);
    restored.LocalFilePath = L"C:\\gone\\other.mp3";
    Add(restored);
    Pump();
    ASSERT_EQ(out.results.size(), 3u);
    EXPECT_EQ(out.results[2].requestId, -1);
    EXPECT_EQ(out.results[2].reserved, 2);
    // Failed with the file gone: the missing-file line instead of the failure.
    Status(1, eTaskState_Failed, 0, eTaskType_Upload, L"whatever");
    EXPECT_EQ(StatusText(1), Text(L"LocalFile_Miss"));
}

TEST_F(TaskListTest, InstallRowsNeverOfferStartOrPause) {
    // A download that went on to install keeps its buttons but may not show them.
    Add(MakeTask(1, eTaskType_Download, eResType_App, eTaskState_Paused));
    EXPECT_TRUE(Row(1)->GetStartButton()->IsVisible());
    Add(MakeTask(1, eTaskType_Install, eResType_App, eTaskState_Paused));
    EXPECT_EQ(Row(1)->GetTask()->TaskType, eTaskType_Install);
    EXPECT_FALSE(Row(1)->GetStartButton()->IsVisible());
    EXPECT_FALSE(Row(1)->GetPauseButton()->IsVisible());
    Status(1, eTaskState_Failed, 0, eTaskType_Install);
    EXPECT_TRUE(Row(1)->GetRetryButton()->IsVisible());
    EXPECT_FALSE(Row(1)->GetPauseButton()->IsVisible());
}

}  // namespace
