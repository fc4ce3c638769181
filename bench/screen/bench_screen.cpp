// Painting the main window with 200 task rows, against the plain cairo and pango work of
// the same text runs and images; what one row's progress update asks to repaint; and the
// process's resident memory with that window (shown when a display is there).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_folders.h"
#include "bench_status.h"
#include "marrix/AutoStatistic.h"
#include "messages/Messages.h"
#include "shell/TaskCenterWindowUI.h"
#include "shell/tasklist/RunningTaskPanelUI.h"
#include "skarn/CListUI.h"
#include "skarn/Render.h"
#include "skarn/UIEngine.h"
#include "sys/display.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"

namespace {

// Both the number of rows sent and the id of the last one, since task ids run from 1 to kRows; the
// progress benchmark targets that last row by this value.
constexpr int kRows = 200;

// Resident memory in KiB, read through bench::StatusKiB under the "VmRSS:" label.
long ResidentKiB() { return bench::StatusKiB("VmRSS:"); }

// A single window holding kRows tasks. rssBefore is read before the engine starts and rssAfter
// after the rows are sent and the queue pumped, so their difference covers the engine, the packs,
// the window and its rows.
struct Scene {
    std::filesystem::path prefix;
    std::unique_ptr<TaskCenterWindowUI> window;
    long rssBefore = 0, rssAfter = 0;

    Scene() {
        // The folder name carries the pid, so concurrent runs get separate prefixes; it is
        // registered for removal at exit.
        prefix = std::filesystem::temp_directory_path() / ("corvalo-bench-screen-" + std::to_string(::getpid()));
        std::filesystem::create_directories(prefix);
        bench::RemoveAtExit(prefix);
        sys::SetPrefixRoot(prefix);
        rssBefore = ResidentKiB();
        // The engine is initialized before any pack is added. Pack paths come from
        // CORVALO_PACK_DIR and are converted to Windows form first.
        GetUIEngine()->InitEngine();
        for (const char* pack : {"framework.zip", "Common.zip", "TaskCenter.zip"}) {
            GetUIRes()->AddResPackage(sys::ToWindowsPath(std::string(CORVALO_PACK_DIR) + "/" + pack), 0);
        }
        shell::InstallTaskPanel();
        TaskCenterWindowUI::SetExitFunction([](int) {});
        TaskCenterWindowUI::SetWorkerStarter([] {});
        window = std::make_unique<TaskCenterWindowUI>();
        window->CreateHidden();
        // One message object is reused for every row, with taskItem replaced before each SendToUI,
        // all between BeginGroup and EndGroup. For example, i=10 gives TaskType 1, ResType 11,
        // State 9 and 11 MiB, while i=11 gives TaskType 3, ResType 1, State 2 and 12 MiB.
        ResponseRunningTaskItemInfoMsg msg;
        msg.resultFlag = 0;
        msg.batchKind = 1;
        msg.itemCount = kRows;
        msg.BeginGroup();
        for (int i = 1; i <= kRows; ++i) {
            TaskItem task;
            task._id = i;
            task.TaskType = i % 2 == 0 ? 1 : 3;
            task.FullTaskType = task.TaskType;
            task.ResType = 1 + i % 11;
            task.State = i % 5 == 0 ? 9 : 2;
            task.Name = L"A file with a fairly long name number " + std::to_wstring(i) + L".apk";
            task.FileSize = (i + 1) * 1048576LL;
            msg.taskItem = task;
            msg.SendToUI();
        }
        msg.EndGroup();
        // Without a display the window stays hidden, but the benchmarks still paint it into their
        // own surfaces.
        if (sys::DisplayWanted()) window->ShowWindow(sys::SW_SHOW);
        // Pumping before rssAfter is read makes the measurement include whatever the queued
        // messages build.
        Pump();
        rssAfter = ResidentKiB();
    }
    // Drains the queue three times, each pass until PeekMessageW finds nothing, which also catches
    // messages posted while earlier ones were being dispatched. A WM_QUIT is removed but not
    // dispatched.
    static void Pump() {
        sys::MSG m;
        for (int i = 0; i < 3; ++i) {
            while (sys::PeekMessageW(&m, nullptr, 0, 0, sys::PM_REMOVE)) {
                if (m.message != sys::WM_QUIT) sys::DispatchMessageW(&m);
            }
        }
    }
};

// Built by whichever benchmark runs first and shared by all three. It is never deleted, so the
// window lives until the process exits.
Scene& TheScene() {
    static Scene* scene = new Scene();
    return *scene;
}

// What the window paints, as plain drawing work: one entry per text run or image.
struct Run {
    // Either a text run with a null image or an image with empty text; the top-left of rc is the
    // drawing origin.
    RECT rc;
    std::wstring text;
    std::shared_ptr<cairo_surface_t> image;
};

// The artwork unpacked from the packs, for the plain run.
const std::filesystem::path& ImagesFolder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("corvalo-bench-screen-images-" + std::to_string(::getpid()));
    return folder;
}

// Walks the tree depth-first. An invisible control, or one whose rect only touches the clip
// (rc.right == clip.left counts as outside), is skipped together with all its children. Text is
// taken from non-containers and buttons. An image is taken only when bk.image starts with '#':
// "#close" maps to close.png in ImagesFolder, and a missing file is dropped.
void Collect(CControlUI* c, const RECT& clip, std::vector<Run>& runs) {
    if (!c->IsVisible()) return;
    const RECT& rc = c->GetPos();
    if (rc.right <= clip.left || rc.left >= clip.right || rc.bottom <= clip.top || rc.top >= clip.bottom) return;
    if (!c->AsContainer() || dynamic_cast<CButtonUI*>(c)) {
        if (!c->GetText().empty()) runs.push_back({rc, c->GetText(), nullptr});
    }
    const std::wstring image = c->GetAttribute(L"bk.image");
    if (!image.empty() && image[0] == L'#') {
        const std::string file = (ImagesFolder() / (sys::WideToUtf8(image.substr(1)) + ".png")).string();
        if (std::filesystem::exists(file)) {
            runs.push_back({rc, L"",
                            std::shared_ptr<cairo_surface_t>(cairo_image_surface_create_from_png(file.c_str()),
                                                             &cairo_surface_destroy)});
        }
    }
    if (CContainerUI* container = c->AsContainer()) {
        for (int i = 0; i < container->GetCount(); ++i) Collect(container->GetItemAt(i), clip, runs);
    }
}

// Reuses one surface but creates a fresh context each iteration and paints the whole client rect.
// The counters report the scene's memory and whether a display is active.
void BM_RepaintMainWindow(benchmark::State& state) {
    Scene& scene = TheScene();
    const POINT size = scene.window->GetClientSize();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.x, size.y);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        scene.window->Paint(cr, RECT{0, 0, size.x, size.y});
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
    state.counters["rows"] = kRows;
    state.counters["rss_before_kib"] = static_cast<double>(scene.rssBefore);
    state.counters["rss_with_window_kib"] = static_cast<double>(scene.rssAfter);
    state.counters["display"] = sys::DisplayActive() ? 1 : 0;
}
BENCHMARK(BM_RepaintMainWindow)->Unit(benchmark::kMillisecond);

// Runs are collected once, outside timing. Each iteration fills the surface white, paints each
// image at its origin and lays out each text run in a new layout with one fixed font, without
// clipping to rc.
void BM_PlainCairoSameRuns(benchmark::State& state) {
    Scene& scene = TheScene();
    const POINT size = scene.window->GetClientSize();
    std::vector<Run> runs;
    Collect(scene.window->GetRoot(), RECT{0, 0, size.x, size.y}, runs);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.x, size.y);
    PangoFontDescription* font = pango_font_description_from_string("Liberation Sans 12px");
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Run& run : runs) {
            if (run.image) {
                cairo_set_source_surface(cr, run.image.get(), run.rc.left, run.rc.top);
                cairo_paint(cr);
                continue;
            }
            PangoLayout* layout = pango_cairo_create_layout(cr);
            pango_layout_set_font_description(layout, font);
            const std::string utf8 = sys::WideToUtf8(run.text);
            pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            cairo_move_to(cr, run.rc.left, run.rc.top);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    pango_font_description_free(font);
    cairo_surface_destroy(surface);
    state.counters["runs"] = static_cast<double>(runs.size());
}
BENCHMARK(BM_PlainCairoSameRuns)->Unit(benchmark::kMillisecond);

// One row's progress message: the area it asks to repaint against the row's own area.
void BM_ProgressUpdateOneRow(benchmark::State& state) {
    Scene& scene = TheScene();
    auto* panel = dynamic_cast<RunningTaskPanelUI*>(scene.window->GetItem(L"RunningTaskPanel"));
    // The row for the last task sent; the list is scrolled to its end, so this row is the visible
    // one.
    CListItemUI* row = panel->FindRow(kRows)->GetTableItem();  // the list shows its end
    int percent = 0;
    RECT dirty{};
    for (auto _ : state) {
        // Clears the dirty area left by earlier work, so the rect taken after the send reflects
        // only this message. ++percent % 99 never repeats the previous value: 98, then 0, then 1.
        scene.window->TakeDirtyRect();
        ResponseTaskProgressChangedMsg msg;
        msg.taskId = kRows;
        msg.state = 2;
        msg.progress = ++percent % 99;
        msg.taskType = 1;
        msg.SendToUI();
        dirty = scene.window->TakeDirtyRect();
    }
    // Only the last iteration's dirty rect is reported, compared with the row's area and the whole
    // window's.
    const RECT& rc = row->GetPos();
    state.counters["dirty_px"] = static_cast<double>((dirty.right - dirty.left) * (dirty.bottom - dirty.top));
    state.counters["row_px"] = static_cast<double>((rc.right - rc.left) * (rc.bottom - rc.top));
    const POINT size = scene.window->GetClientSize();
    state.counters["window_px"] = static_cast<double>(size.x * size.y);
}
BENCHMARK(BM_ProgressUpdateOneRow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The plain run reads the same artwork, unpacked from the pack.
    std::filesystem::create_directories(ImagesFolder());
    bench::RemoveAtExit(ImagesFolder());
    // -j flattens images/ into the folder and -o overwrites, so for a shared name the copy from
    // the last pack unpacked (framework.zip) wins. The && chain stops at the first failing unzip.
    const std::string unzip = "cd '" + ImagesFolder().string() + "' && unzip -qjo " + std::string(CORVALO_PACK_DIR) +
                              "/Common.zip 'images/*' && unzip -qjo " + std::string(CORVALO_PACK_DIR) +
                              "/TaskCenter.zip 'images/*' && unzip -qjo " + std::string(CORVALO_PACK_DIR) +
                              "/framework.zip 'images/*'";
    // If the unpacking fails, main returns 1 before any benchmark is initialized or run.
    if (std::system(unzip.c_str()) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
