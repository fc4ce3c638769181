// The add-files dialog on a display: a file chooser owned by the window, allowing several
// files, that returns at once and answers later from the window's loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marrix/BaseOperation.h"
#include "skarn/skarn.h"
#include "sys/display.h"
#include "sys/facts.h"
#include "sys/path.h"
#include "sys/screen.h"
#include "testing/environment_changes.h"
#include "testing/prefix_fixture.h"

// This program's windows paint themselves, without GL, and it takes the toolkit's theme
// on demand, as Corvalo.exe does: the chooser is the first thing the theme shows in.
extern "C" [[gnu::used]] const bool corvalo_display_without_gl = true;
extern "C" [[gnu::used]] const bool corvalo_display_theme_on_demand = true;

namespace {

// The theme's background colour, as the toolkit's widgets would draw it; none while the
// settings hold the plain theme (which names no colours).
std::optional<std::string> ThemeBackground() {
    GtkWidget* probe = gtk_label_new("");
    g_object_ref_sink(probe);
    GdkRGBA colour{};
    const bool named =
        gtk_style_context_lookup_color(gtk_widget_get_style_context(probe), "theme_bg_color", &colour) != FALSE;
    g_object_unref(probe);
    if (!named) return std::nullopt;
    gchar* text = gdk_rgba_to_string(&colour);
    std::string result = text;
    g_free(text);
    return result;
}

template <class F>
bool PumpUntil(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
        // What a waiting GetMessageW gives the toolkit: its idle work (layout, drawing).
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

GtkWidget* OpenChooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return found;
}

// The value a program started by this one finds for `name`, none when unset.
std::optional<std::string> ForPrograms(const std::string& name) {
    for (const std::string& e : sys::EnvironmentForPrograms()) {
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    }
    return std::nullopt;
}

class FileDialogDisplayTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        // The user's surroundings, then what the program decides at its start, before
        // any thread: from here on another thread reads them, as in Corvalo.exe.
        if (userTheme != nullptr) ::setenv("GTK_THEME", userTheme, 1);
        for (const char* name : {"GTK_THEME", "GDK_GL", "LANGUAGE"}) {
            if (const char* value = std::getenv(name)) users[name] = value;
        }
        sys::DecideToolkitSurroundings(BaseOperation::FileDialogLanguage());
        PrefixTest::SetUp();
        reader.emplace();
        GetUIEngine()->InitEngine();
        ASSERT_NE(nullptr, owner.Create(nullptr, L"wndOwner", 100, 100, 400, 300));
        owner.ShowWindow(sys::SW_SHOW);
        ASSERT_TRUE(sys::DisplayActive());
        folder = prefix() / "music";
        std::filesystem::create_directories(folder);
        for (const char* name : {"a.mp3", "b.apk"}) std::ofstream(folder / name) << "x";
    }
    void TearDown() override {
        GetUIEngine()->UnInitEngine();
        reader.reset();
        PrefixTest::TearDown();
    }
    std::map<std::string, std::string> users;  // the user's own settings
    std::optional<corvalo_testing::EnvironmentReader> reader;
    CWindowUI owner;
    std::filesystem::path folder;
    const char* userTheme = nullptr;  // the theme the user chose for the program, if any
};

// Opens the add-files chooser over the window and waits for it to be shown.
GtkWidget* OpenAddFiles(CWindowUI& owner, const std::filesystem::path& folder,
                        std::optional<std::vector<std::wstring>>& answer) {
    BaseOperation::MultiFileDialogAsync(owner.GetHWND(), L"", sys::ToWindowsPath(folder), 0x81A00,
                                        [&](std::vector<std::wstring> paths) { answer = std::move(paths); });
    return PumpUntil([] { return OpenChooser() != nullptr; }) ? OpenChooser() : nullptr;
}

TEST_F(FileDialogDisplayTest, AChooserOwnedByTheWindowForSeveralFilesAnswersLater) {
    // The window is shown, and no theme is read yet; the programs this one starts see
    // neither the plain theme, nor GL held off, nor the chooser's language.
    EXPECT_EQ(ThemeBackground(), std::nullopt);
    for (const char* name : {"GTK_THEME", "GDK_GL", "LANGUAGE"}) {
        const auto user = users.find(name);
        EXPECT_EQ(ForPrograms(name), user == users.end() ? std::nullopt : std::optional<std::string>(user->second))
            << name;
    }
    std::optional<std::vector<std::wstring>> answer;
    GtkWidget* dialog = OpenAddFiles(owner, folder, answer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(answer.has_value());  // returned at once, nothing chosen yet
    // The chooser shows in the settings' own theme (Adwaita on a bare display).
    EXPECT_EQ(ThemeBackground(), "rgb(246,245,244)");
    EXPECT_EQ(ForPrograms("GTK_THEME"), std::nullopt);
    EXPECT_EQ(GTK_WINDOW(sys::GetNativeWindow(owner.GetHWND())), gtk_window_get_transient_for(GTK_WINDOW(dialog)));
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    // With the keyboard focus, inside the work area over its owner (however large the
    // chooser would like to be), in the interface's language (Chinese by default).
    EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(dialog)) != FALSE; }));
    sys::MONITORINFO monitor;
    ASSERT_TRUE(sys::GetMonitorInfoW(sys::MonitorFromWindow(owner.GetHWND(), sys::MONITOR_DEFAULTTOPRIMARY), &monitor));
    const sys::RECT work = monitor.rcWork;
    GdkRectangle at{};
    EXPECT_TRUE(PumpUntil([&] {
        gdk_window_get_frame_extents(gtk_widget_get_window(dialog), &at);
        return at.width > 1 && at.x >= work.left && at.y >= work.top && at.x + at.width <= work.right &&
               at.y + at.height <= work.bottom;
    })) << at.x
        << "," << at.y << " " << at.width << "x" << at.height;
    sys::RECT over;
    sys::GetWindowRect(owner.GetHWND(), &over);
    EXPECT_TRUE(at.x < over.right && over.left < at.x + at.width && at.y < over.bottom && over.top < at.y + at.height);
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(open, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(open)), "\u6253\u5F00(_O)");  // "_Open"
    // Closed without a choice: an empty answer, and the dialog is gone.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->empty());
    EXPECT_TRUE(PumpUntil([] { return OpenChooser() == nullptr; }));
    // Neither the display's start nor the chooser changed the environment or the locale
    // while the reader ran.
    EXPECT_EQ(corvalo_testing::LateEnvironmentChanges(), std::vector<std::string>());
}

// The chooser of a program whose language is English, opened twice: English both times,
// with nothing changed while other threads run.
class FileDialogEnglishTest : public FileDialogDisplayTest {
protected:
    void SetUp() override {
        sys::SetSystemDefaultLangIDForTest(0x0409);
        FileDialogDisplayTest::SetUp();
    }
};

TEST_F(FileDialogEnglishTest, TheLanguageDecidedAtTheStartHoldsForEveryChooser) {
    for (int round = 0; round < 2; ++round) {
        std::optional<std::vector<std::wstring>> answer;
        GtkWidget* dialog = OpenAddFiles(owner, folder, answer);
        ASSERT_NE(dialog, nullptr);
        GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        ASSERT_NE(open, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(open)), "_Open");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_TRUE(PumpUntil([] { return OpenChooser() == nullptr; }));
    }
    EXPECT_EQ(corvalo_testing::LateEnvironmentChanges(), std::vector<std::string>());
}

// A program started by a launcher that notifies the desktop of its start: GDK gets the
// launcher's id, and neither the programs this one starts nor GDK's start (which takes it
// out of the environment itself) find it there.
class FileDialogLaunchedTest : public FileDialogDisplayTest {
protected:
    void SetUp() override {
        ::setenv("DESKTOP_STARTUP_ID", "launcher-1234_TIME0", 1);
        FileDialogDisplayTest::SetUp();
    }
};

TEST_F(FileDialogLaunchedTest, TheLaunchersIdGoesToTheDisplayNotToThePrograms) {
    // GDK names it on the group leader of the program's windows (and has told the desktop
    // the start is complete once the window showed).
    GdkAtom type = nullptr;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    ASSERT_TRUE(gdk_property_get(
        gdk_display_get_default_group(gdk_display_get_default()), gdk_atom_intern_static_string("_NET_STARTUP_ID"),
        gdk_atom_intern_static_string("UTF8_STRING"), 0, 1024, FALSE, &type, &format, &length, &data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "launcher-1234_TIME0");
    g_free(data);
    EXPECT_EQ(::getenv("DESKTOP_STARTUP_ID"), nullptr);
    EXPECT_EQ(ForPrograms("DESKTOP_STARTUP_ID"), std::nullopt);
    EXPECT_EQ(corvalo_testing::LateEnvironmentChanges(), std::vector<std::string>());
}

// A theme the user chose for the program is read at once, as ever, and stays chosen.
class FileDialogUserThemeTest : public FileDialogDisplayTest {
protected:
    FileDialogUserThemeTest() { userTheme = "HighContrast"; }
};

TEST_F(FileDialogUserThemeTest, TheUsersThemeIsReadAtTheStartAndKept) {
    EXPECT_EQ(ThemeBackground(), "rgb(253,253,252)");
    std::optional<std::vector<std::wstring>> answer;
    GtkWidget* dialog = OpenAddFiles(owner, folder, answer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ThemeBackground(), "rgb(253,253,252)");
    EXPECT_STREQ(::getenv("GTK_THEME"), "HighContrast");
    EXPECT_EQ(ForPrograms("GTK_THEME"), "HighContrast");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(PumpUntil([] { return OpenChooser() == nullptr; }));
}

}  // namespace
