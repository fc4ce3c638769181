// Resources embedded into this test executable (see System/CMakeLists.txt) come back
// byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sys/resource.h"

namespace {

std::string SourceFile(const char* name) {
    std::ifstream in(std::string(CORVALO_SYSTEM_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string AsString(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(Resource, EmbeddedFilesComeBackByteExact) {
    const std::string bin = SourceFile("resource_bin171.bin");
    ASSERT_EQ(bin.size(), 4025u);  // every byte value, then random bytes
    auto r = sys::FindResource(L"BIN", 171);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(AsString(*r), bin);
    auto lower = sys::FindResource(L"bin", 171);  // type names without regard to case
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->data(), r->data());

    auto numeric = sys::FindResource(100, 180);
    ASSERT_TRUE(numeric.has_value());
    EXPECT_EQ(AsString(*numeric), SourceFile("resource_type100.txt"));

    EXPECT_FALSE(sys::FindResource(L"BIN", 172).has_value());
    EXPECT_FALSE(sys::FindResource(L"PNG", 171).has_value());
    EXPECT_FALSE(sys::FindResource(101, 180).has_value());
}
