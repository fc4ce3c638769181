// The cJSON functions reach the program through the common library's header.
#include <gtest/gtest.h>

#include "hesper/cJSON.h"

TEST(cJSON, ParseAndGetObjectItem) {
    cJSON* root = cJSON_Parse(R"({"code":0,"data":{"url":"http://h/ffmpeg.zip"}})");
    ASSERT_NE(root, nullptr);
    cJSON* data = cJSON_GetObjectItem(root, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(data, "url")->valuestring, "http://h/ffmpeg.zip");
    EXPECT_EQ(cJSON_GetObjectItem(root, "missing"), nullptr);
    cJSON_Delete(root);
    EXPECT_EQ(cJSON_Parse("{\"a\":"), nullptr);
}
