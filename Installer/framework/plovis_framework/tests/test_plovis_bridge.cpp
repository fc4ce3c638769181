// What crosses between a page and the host, on the fake engine: the bridge's checks and
// its method table, the JSON handed to scripts, the page scripts, force_img_refresh and
// the pack scheme.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>

#include "page_host_fixture.h"
#include "setupbase/code_change.h"
#include "sys/debug.h"
#include "sys/path.h"

namespace {

using namespace plovis_test;

// ---- The bridge's checks ----

TEST(PlovisBridge, MessagesAreCheckedForSizeShapeOriginNameAndArity) {
    const std::string page = "plovis://pack/app/installer/install.htm";
    struct Case {
        std::string json;
        std::string uri;
        BridgeCheck expected;
    } cases[] = {
        {R"({"method":"get_screen","args":[]})", page, BridgeCheck::Ok},
        {R"({"method":"invoke","args":["a","b"]})", page, BridgeCheck::Ok},
        {R"({"method":"invoke","args":["a"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":"invoke","args":["a","b","c"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":"Invoke","args":["a","b"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":"eval","args":["x"]})", page, BridgeCheck::NoSuchMethod},
        {R"({"method":1,"args":[]})", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen","args":{}})", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen"})", page, BridgeCheck::Malformed},
        {R"(["get_screen"])", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen","args":[]} trailing)", page, BridgeCheck::Malformed},
        {"not json", page, BridgeCheck::Malformed},
        {R"({"method":"get_screen","args":[]})", "http://evil.example/", BridgeCheck::WrongOrigin},
        {R"({"method":"get_screen","args":[]})", "file:///etc/passwd", BridgeCheck::WrongOrigin},
        {R"({"method":"get_screen","args":[]})", "plovis://packx/app", BridgeCheck::WrongOrigin},
        {R"({"method":"log","args":["a",")" + std::string(Plovis::kMaxBridgeMessage, 'x') + R"("]})", page,
         BridgeCheck::TooLarge},
    };
    for (const auto& c : cases) {
        Plovis::BridgeCall call;
        EXPECT_EQ(Plovis::ParseBridgeMessage(c.json, c.uri, &call), c.expected) << c.json.substr(0, 80) << " " << c.uri;
    }
}

// The pages' contract: every method with its number of arguments, from the one table
// the check, the dispatch and the bridge script read; pages see all but the "__" entries.
TEST(PlovisBridge, OneTableGivesTheMethodsTheirArityAndThePagesTheirList) {
    // Compared as a vector, so the table must list the methods in this order too. The 21 page
    // names are these 25 entries minus the four starting with "__".
    const std::vector<std::pair<std::string, int>> expected = {{"invoke", 2},
                                                               {"invoke_js", 2},
                                                               {"invoke_cb", 3},
                                                               {"init_trigger", 2},
                                                               {"log", 2},
                                                               {"open_frame", 3},
                                                               {"close_frame", 1},
                                                               {"get_screen", 0},
                                                               {"get_screenex", 0},
                                                               {"min_frame", 0},
                                                               {"get_params", 0},
                                                               {"setRetCode", 1},
                                                               {"switch_glass", 1},
                                                               {"hide_shadow", 1},
                                                               {"dodrag", 2},
                                                               {"updatedropdesp", 1},
                                                               {"force_img_refresh", 2},
                                                               {"move", 4},
                                                               {"close", 0},
                                                               {"state", 0},
                                                               {"box", 1},
                                                               {"__report", 2},
                                                               {"__fn", 3},
                                                               {"__mini", 2},
                                                               {"__snapshot", 1}};
    std::vector<std::pair<std::string, int>> table;
    Json::Value pageNames(Json::arrayValue);
    for (const Plovis::BridgeMethod& method : Plovis::BridgeMethods()) {
        table.emplace_back(std::string(method.name), method.arity);
        // For each entry, the arity lookup by name must agree with the table, and every entry must
        // have a handler.
        EXPECT_EQ(Plovis::BridgeMethodArity(std::string(method.name)), method.arity) << method.name;
        EXPECT_NE(method.run, nullptr) << method.name;
        if (Plovis::IsViewMethod(method)) pageNames.append(std::string(method.name));
    }
    EXPECT_EQ(table, expected);
    // An unknown name gives arity -1, and lookup is case-sensitive.
    EXPECT_EQ(Plovis::BridgeMethodArity("eval"), -1);
    EXPECT_EQ(Plovis::FindBridgeMethod("Invoke"), nullptr);
    EXPECT_EQ(pageNames.size(), 21u);

    // The bridge script's list of `window.view` methods is that list.
    const std::string& script = Plovis::PageBridgeScript();
    const std::string before = "var view = {};";
    // Takes the array literal between the first '[' after "var view = {};" and "].forEach". The
    // substr keeps the closing ']', so the result parses as a JSON array of names.
    const std::size_t start = script.find('[', script.find(before));
    const std::size_t end = script.find("].forEach", start);
    ASSERT_NE(script.find(before), std::string::npos);
    ASSERT_NE(end, std::string::npos);
    Json::Value listed;
    ASSERT_TRUE(Plovis::ParseJsonText(script.substr(start, end + 1 - start), &listed));
    EXPECT_EQ(listed, pageNames);
}

// jsoncpp throws past its nesting limit and on numbers asked as ints they do not fit:
// neither may leave the bridge.
TEST(PlovisBridge, ReadersNeverThrow) {
    // The cases show 900 levels parse and 2000 are refused. Unclosed brackets, trailing text and
    // comments are refused as well.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    struct ParseCase {
        std::string text;
        bool parses;
    } parses[] = {
        {"[[[1]]]", true},
        {std::string(900, '[') + std::string(900, ']'), true},
        {deep, false},
        {std::string(2000, '['), false},
        {R"({"a":)" + deep + "}", false},
        {"[1] trailing", false},
        {"[1] // comment", false},
    };
    for (const auto& c : parses) {
        Json::Value v;
        bool ok = false;
        EXPECT_NO_THROW(ok = Plovis::ParseJsonText(c.text, &v)) << c.text.substr(0, 40);
        EXPECT_EQ(ok, c.parses) << c.text.substr(0, 40);
    }
    // CheckedInt accepts numbers that are whole and in int range, such as "300.0" giving 300. It
    // refuses fractions, values past the int range, infinity, NaN, and anything that is not a
    // number.
    struct IntCase {
        const char* json;
        std::optional<int> value;
    } ints[] = {
        {"0", 0},
        {"-7", -7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"300.0", 300},
        {"1.5", std::nullopt},
        {"2147483648", std::nullopt},
        {"3000000000", std::nullopt},
        {"1e20", std::nullopt},
        {"-1e20", std::nullopt},
        {"true", std::nullopt},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"[5]", std::nullopt},
    };
    for (const auto& c : ints) {
        Json::Value v;
        ASSERT_TRUE(Plovis::ParseJsonText(c.json, &v)) << c.json;
        EXPECT_EQ(Plovis::CheckedInt(v), c.value) << c.json;
    }
    Json::Value infinite(std::numeric_limits<double>::infinity());
    EXPECT_EQ(Plovis::CheckedInt(infinite), std::nullopt);
    EXPECT_EQ(Plovis::CheckedInt(Json::Value(std::nan(""))), std::nullopt);
}

// Text for JavaScriptCore is ASCII: every other character is an escape, bytes that are
// not UTF-8 become U+FFFD, and a page's lone surrogate goes back as itself.
TEST(PlovisBridge, ScriptJsonIsAsciiAndKeepsWhatThePageSent) {
    struct Case {
        std::string text;  // a string value as the host holds it
        std::string json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"caf\xC3\xA9", R"("caf\u00e9")"},
        {"\xE2\x82\xAC", R"("\u20ac")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"\xED\xB0\x80", R"("\udc00")"},  // what the reader keeps of "\udc00"
        {"\xFF", R"("\ufffd")"},
        {"\xC3(", R"("\ufffd(")"},
        {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},  // overlong
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x7F", "\"\x7F\""},
    };
    for (const auto& c : cases) {
        const std::string out = Plovis::ScriptJson(Json::Value(c.text));
        EXPECT_EQ(out, c.json) << c.text;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char ch) { return (ch & 0x80) == 0; })) << c.text;
    }
    // The page's "\udc00" survives the round trip through the host.
    Json::Value parsed;
    ASSERT_TRUE(Plovis::ParseJsonText(R"(["\udc00",{"k\u00e9":"\ud83d\ude00"}])", &parsed));
    EXPECT_EQ(Plovis::ScriptJson(parsed), R"(["\udc00",{"k\u00e9":"\ud83d\ude00"}])");
    EXPECT_EQ(Plovis::PageReplyEnvelope(&parsed[0]), R"({"v":"\udc00"})");

    // IsValidUtf8 refuses encoded surrogates (ED A0 and above), the overlong C0 AF, values past
    // U+10FFFF (F4 90), bytes FF and FE, and a truncated sequence. ED 9F BF, which is U+D7FF, is
    // valid.
    struct Utf8Case {
        std::string text;
        bool valid;
    } utf8[] = {
        {"", true},
        {"abc", true},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xED\xA0\x80", false},
        {"\xED\xB0\x80", false},
        {"\xC0\xAF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xFF\xFE", false},
        {"\xC3", false},
    };
    for (const auto& c : utf8) EXPECT_EQ(Plovis::IsValidUtf8(c.text), c.valid) << c.text;
}

TEST_F(PageHostTest, RefusedBridgeMessagesAreRejectedAndNothingRuns) {
    // One argument where invoke takes two is rejected with "no such method". An https page is
    // rejected for its origin. The empty invoked list shows neither reached the view.
    ReplyId id = engine_->SendRaw(rootView_, R"({"method":"invoke","args":["echo"]})", "plovis://pack/x.htm");
    EXPECT_TRUE(engine_->ReplyOf(id).rejected);
    EXPECT_EQ(engine_->ReplyOf(id).envelope, "no such method");
    id = engine_->SendRaw(rootView_, R"({"method":"invoke","args":["echo","1"]})", "https://example.com/");
    EXPECT_TRUE(engine_->ReplyOf(id).rejected);
    EXPECT_TRUE(view_->invoked.empty());
}

// ---- force_img_refresh and the pack scheme ----

TEST_F(PageHostTest, ForceImgRefreshServesRegularSmallFilesOnly) {
    const auto dir = prefix() / "drive_c" / "img";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.png", std::ios::binary) << "PNGDATA";
    // 1 MiB plus one byte. This file and the FIFO are both answered as found but with no bytes, so
    // the FIFO is never read in a way that blocks.
    std::ofstream(dir / "big.png", std::ios::binary) << std::string(1024 * 1024 + 1, 'x');
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    struct Case {
        const char* path;
        const char* action;
        const char* uri;
        bool found;
        std::string bytes;
    } cases[] = {
        {"C:\\img\\a.png", "load", "plovis://pack/C:/img/a.png", true, "PNGDATA"},
        {"C:\\img\\big.png", "load", "plovis://pack/C:/img/big.png", true, ""},
        {"C:\\img\\fifo.png", "load", "plovis://pack/C:/img/fifo.png", true, ""},
        {"C:\\img\\a.png", "clear", "plovis://pack/C:/img/a.png?refresh=2", true, "1"},
        {"C:\\img\\other.png", "other", "plovis://pack/C:/img/other.png", true, ""},
    };
    for (const auto& c : cases) {
        // Every action, including the unknown one, is answered with true.
        EXPECT_TRUE(Call(rootView_, "force_img_refresh", Args({c.path, c.action})).value.asBool());
        const auto answer = engine_->Fetch(c.uri);
        EXPECT_EQ(answer.found, c.found) << c.path;
        EXPECT_EQ(answer.bytes, c.bytes) << c.path << " " << c.action;
    }
}

// The driver script is read as force_img_refresh reads files (a FIFO blocked the program
// before any window, /dev/zero ate its memory), and only UTF-8 text goes to the engine.
TEST_F(PageHostTest, ThePageDriverIsASmallRegularUtf8FileOrNothing) {
    const auto dir = prefix() / "driver";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ok.js", std::ios::binary) << "view.log('a', '\xC3\xA9');";
    // Exactly kMaxPageFile bytes is accepted, and one byte more gives an empty script.
    std::ofstream(dir / "max.js", std::ios::binary) << std::string(Plovis::kMaxPageFile, ' ');
    std::ofstream(dir / "big.js", std::ios::binary) << std::string(Plovis::kMaxPageFile + 1, ' ');
    std::ofstream(dir / "latin1.js", std::ios::binary) << "// caf\xE9";
    ASSERT_EQ(::mkfifo((dir / "fifo.js").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t size;
    } cases[] = {
        {(dir / "ok.js").string(), 20},
        {(dir / "max.js").string(), Plovis::kMaxPageFile},
        {(dir / "big.js").string(), 0},
        {(dir / "latin1.js").string(), 0},
        {(dir / "fifo.js").string(), 0},
        {"/dev/zero", 0},
        {dir.string(), 0},
        {(dir / "missing.js").string(), 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        ::setenv("CORVALO_PAGE_DRIVER", c.path.c_str(), 1);
        EXPECT_EQ(Plovis::PageDriverScript().size(), c.size) << c.path;
    }
    ::unsetenv("CORVALO_PAGE_DRIVER");
    EXPECT_EQ(Plovis::PageDriverScript(), "");
}

// The site line is a script of its own, in escapes; a value that is not UTF-8 gives the
// default site (it took the whole bridge with it, and setup waited for ever).
TEST(PlovisPageScripts, TheSiteLineIsAsciiAndFallsBackWhenNotUtf8) {
    struct Case {
        const char* value;
        std::string line;
    } cases[] = {
        {nullptr, "window.view.setup_site = \"https://www.quenzel.example\";\n"},
        {"", "window.view.setup_site = \"https://www.quenzel.example\";\n"},
        {"http://127.0.0.1:9/", "window.view.setup_site = \"http://127.0.0.1:9/\";\n"},
        {"https://caf\xC3\xA9.example/\"</script>",
         R"(window.view.setup_site = "https://caf\u00e9.example/\"</script>";)"
         "\n"},
        {"https://\xFF\xFE.example/", "window.view.setup_site = \"https://www.quenzel.example\";\n"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("CORVALO_SETUP_SITE", c.value, 1);
        else
            ::unsetenv("CORVALO_SETUP_SITE");
        EXPECT_EQ(Plovis::SetupSiteScript(), c.line) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("CORVALO_SETUP_SITE");
    // The site line is not part of the bridge script; it is a separate script.
    EXPECT_EQ(Plovis::PageBridgeScript().find("setup_site"), std::string::npos);
}

TEST(PlovisPackScheme, AddressesMapToThePackAndTypes) {
    // The scheme matches in any case, backslashes become '/', and addresses with other schemes
    // pass through unchanged.
    EXPECT_EQ(Plovis::ToPackUri("file://app/installer/install.htm"), "plovis://pack/app/installer/install.htm");
    EXPECT_EQ(Plovis::ToPackUri("FILE://app\\x.htm"), "plovis://pack/app/x.htm");
    EXPECT_EQ(Plovis::ToPackUri("http://example.com/"), "http://example.com/");
    // PackPath drops the query and fragment and percent-decodes the path. Another host gives no
    // path.
    EXPECT_EQ(*Plovis::PackPath("plovis://pack/sdk/veltui.tis?x=1#top"), "/sdk/veltui.tis");
    EXPECT_EQ(*Plovis::PackPath("plovis://pack/app/a%20b.png"), "/app/a b.png");
    EXPECT_FALSE(Plovis::PackPath("plovis://other/app"));
    // The loader's request drops the leading '/' and uses backslashes.
    EXPECT_EQ(Plovis::LoaderRequestFor("/app/installer/install.htm"), L"app\\installer\\install.htm");
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"/a/b.htm", "text/html; charset=utf-8"},
        {"/a/b.HTML", "text/html; charset=utf-8"},
        {"/a/b.css", "text/css; charset=utf-8"},
        {"/sdk/veltui.tis", "text/javascript; charset=utf-8"},
        {"/a/b.js", "text/javascript; charset=utf-8"},
        {"/a/lang.json", "application/json; charset=utf-8"},
        {"/a/b.png", "image/png"},
        {"/a/b.jpg", "image/jpeg"},
        {"/a.dir/noext", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(Plovis::MimeTypeFor(c.path), c.mime) << c.path;
}

// A decoded NUL cut the name short for the loader: install.htm%00.png was the page,
// served as a picture. No control character reaches the loader.
TEST_F(PageHostTest, PackAddressesWithAControlCharacterMiss) {
    // A control character anywhere in the decoded path misses, including DEL (%7f) and U+0085
    // (%c2%85). In the query it is harmless because the query is dropped. PackPath gives no path
    // for exactly the addresses that miss.
    struct Case {
        const char* uri;
        bool found;
    } cases[] = {
        {"plovis://pack/app/installer/install.htm", true},
        {"plovis://pack/app/installer/install.htm?x=%00", true},
        {"plovis://pack/app/installer/install.htm%00.png", false},
        {"plovis://pack/app/installer/install.htm%00", false},
        {"plovis://pack/app/installer/install.htm%0a", false},
        {"plovis://pack/app/installer/install.htm%09", false},
        {"plovis://pack/app/installer/install.htm%7f", false},
        {"plovis://pack/app/installer/install.htm%c2%85", false},
        {"plovis://pack/app/installer/%1finstall.htm", false},
    };
    for (const auto& c : cases) {
        const auto answer = engine_->Fetch(c.uri);
        EXPECT_EQ(answer.found, c.found) << c.uri;
        if (c.found) {
            EXPECT_EQ(answer.mime, "text/html; charset=utf-8") << c.uri;
        }
        EXPECT_EQ(Plovis::PackPath(c.uri).has_value(), c.found) << c.uri;
    }
}

TEST_F(PageHostTest, ThePackSchemeAnswersFromTheLoaderAndMissesEverythingElse) {
    // The bytes come from the fixture's MapLoader, and the page is typed as HTML.
    auto page = engine_->Fetch("plovis://pack/app/installer/install.htm");
    EXPECT_TRUE(page.found);
    EXPECT_EQ(page.bytes, "<html>install</html>");
    EXPECT_EQ(page.mime, "text/html; charset=utf-8");
    EXPECT_FALSE(engine_->Fetch("plovis://pack/app/installer/missing.htm").found);
    // Only the pack scheme is answered; file, other schemes and res: addresses miss.
    EXPECT_FALSE(engine_->Fetch("file:///etc/passwd").found);
    EXPECT_FALSE(engine_->Fetch("this://app/installer/install.htm").found);
    EXPECT_FALSE(engine_->Fetch("res:PNG/99999").found);
    EXPECT_FALSE(engine_->Fetch("res:PNG").found);
    EXPECT_EQ(engine_->Views()[rootView_].loaded, std::vector<std::string>{"plovis://pack/app/installer/install.htm"});
}

}  // namespace
