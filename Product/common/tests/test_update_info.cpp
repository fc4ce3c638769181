// The update record's reader and the version order that the updater and the main
// program's update at exit share.
#include <gtest/gtest.h>

#include "common/UpdateInfo.h"
#include "hesper/CVersion.h"
#include "sys/file.h"
#include "testing/prefix_fixture.h"

namespace {

// Wraps a result state and optional extra elements in a response root, so each case differs only
// in what it tests; the data-fields test's differently named root shows the root name is not
// checked.
std::string Answer(const std::string& state, const std::string& data = "") {
  return "<response><resultState>" + state + "</resultState>" + data + "</response>";
}

// resultState is turned into a flag: a text that reads as 0 gives 1, and any other number gives 0.
// An empty or absent element leaves the default -1, while Parse still reports success.
TEST(UpdateInfo, ResultStateZeroMeansAnUpdateIsOffered) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {Answer("0"), 1},  {Answer("1"), 0},  {Answer("2"), 0},   {Answer("-5"), 0},
      {Answer("ok"), 1},  // not a number: reads as 0
      {Answer(" 0"), 1},
      {"<response><resultState></resultState></response>", -1},  // no content: unchanged
      {"<response/>", -1},
  };
  // Each case uses a fresh record, so a value left by an earlier case cannot hide an unchanged
  // default.
  for (const Case& c : cases) {
    UpdateInfo info;
    EXPECT_TRUE(info.Parse(c.text));
    EXPECT_EQ(info.resultState, c.expected) << c.text;
  }
}

// Character references and CDATA sections are decoded in data fields, and text values keep
// trailing spaces. A non-numeric flag such as isManualUpdate "x" reads as 0, and the whole input
// is kept verbatim in answerText.
TEST(UpdateInfo, ReadsTheDataFieldsAsTheServiceWritesThem) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r><resultState>0</resultState><data>"
      "<updateAtOnce>1</updateAtOnce><updatetime><![CDATA[2026-12-01]]></updatetime><Isp2p>1</Isp2p>"
      "<version>5.1.0.7</version><updatetype>1</updatetype><content>a &amp; b &#65;</content>"
      "<filelist><![CDATA[http://h/p.zip?a=1&b=2]]></filelist><Md5>ABCDEF</Md5><size>12 </size>"
      "<showupdate>1</showupdate><isBeta>1</isBeta><versionType>2</versionType><isManualUpdate>x</isManualUpdate>"
      "</data></r>";
  UpdateInfo info;
  ASSERT_TRUE(info.Parse(text));
  EXPECT_EQ(info.resultState, 1);
  EXPECT_EQ(info.updateAtOnce, 1);
  EXPECT_EQ(info.updatetime, L"2026-12-01");
  EXPECT_EQ(info.Isp2p, 1);
  EXPECT_EQ(info.version, L"5.1.0.7");
  EXPECT_EQ(info.updatetype, 1);
  EXPECT_EQ(info.content, L"a & b A");
  EXPECT_EQ(info.filelist, L"http://h/p.zip?a=1&b=2");
  EXPECT_EQ(info.Md5, L"ABCDEF");
  EXPECT_EQ(info.size, L"12 ");  // texts are not trimmed
  EXPECT_EQ(info.showupdate, L"1");
  EXPECT_EQ(info.isBeta, 1);
  EXPECT_EQ(info.versionType, L"2");
  EXPECT_EQ(info.isManualUpdate, 0);
  EXPECT_EQ(info.answerText, text);
}

TEST(UpdateInfo, EdgesOfTheReader) {
  UpdateInfo cdataVersion;
  cdataVersion.Parse(Answer("0", "<data><version><![CDATA[1.2.3.4]]></version><Md5/></data>"));
  // The test pins that a version given only as CDATA inside its element reads empty, unlike
  // updatetime and filelist above.
  EXPECT_EQ(cdataVersion.version, L"");  // only the element's own text counts
  EXPECT_EQ(cdataVersion.Md5, L"");      // no child: unchanged

  UpdateInfo noData;
  noData.Parse(Answer("0"));
  EXPECT_EQ(noData.resultState, 1);
  // Without a data element, showupdate keeps its default text "0".
  EXPECT_EQ(noData.showupdate, L"0");

  UpdateInfo wrongCase;
  wrongCase.Parse(Answer("0", "<Data><version>1.0</version></Data><data><Version>2.0</Version></data>"));
  // Element names are matched case-sensitively: neither the Data element nor the Version element
  // fills version.
  EXPECT_EQ(wrongCase.version, L"");

  UpdateInfo malformed;
  // A truncated answer makes Parse fail and leaves every field at its default, yet answerText
  // still holds the raw input.
  EXPECT_FALSE(malformed.Parse("<response><resultState>0</resultState><data><version>9"));
  EXPECT_EQ(malformed.resultState, -1);
  EXPECT_EQ(malformed.version, L"");
  EXPECT_EQ(malformed.answerText, "<response><resultState>0</resultState><data><version>9");
}

TEST(UpdateInfo, DeeplyNestedAnswerIsMalformed) {
  // Nesting deeper than any answer is refused before it can run the stack out; the
  // record keeps its defaults, as for any malformed answer.
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Four shapes of 100000-deep nesting must all fail the same way: plain elements, attributes
  // holding angle brackets, a comment and CDATA at every level, and elements never closed.
  const std::string deep[] = {
      Answer("0", "<data>" + nested(100000, "<x>", "</x>") + "</data>"),
      Answer("0", nested(100000, "<x a='>' b=\"<y>\">", "</x>")),
      "<response>" + nested(100000, "<a><!-- c --><![CDATA[d]]>", "</a>") + "</response>",
      nested(100000, "<a>", ""),  // never closed
  };
  for (const std::string& text : deep) {
    UpdateInfo info;
    EXPECT_FALSE(info.Parse(text));
    EXPECT_EQ(info.resultState, -1);
  }
  // Ordinary depth still reads.
  UpdateInfo shallow;
  // A depth of 100 must still parse, so any depth limit lies above it.
  EXPECT_TRUE(shallow.Parse(Answer("0", "<data>" + nested(100, "<x>", "</x>") + "<version>1.2</version></data>")));
  EXPECT_EQ(shallow.version, L"1.2");
}

class UpdateInfoFile : public corvalo_testing::PrefixTest {};

TEST_F(UpdateInfoFile, LoadFileLeavesDefaultsForMissingOrBrokenFiles) {
  UpdateInfo missing;
  // A missing file is not an error: LoadFile returns true and the record keeps its defaults.
  EXPECT_TRUE(missing.LoadFile(L"C:\\nothing\\update.xml"));
  EXPECT_EQ(missing.version, L"");
  ASSERT_TRUE(sys::WriteFile(L"C:\\update.xml", Answer("0", "<data><version>5.0.3.101</version></data>")));
  UpdateInfo read;
  EXPECT_TRUE(read.LoadFile(L"C:\\update.xml"));
  EXPECT_EQ(read.version, L"5.0.3.101");
}

TEST(UpdateVersionOrder, WeightedComparison) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"2.0.0.0", "1.9.9.9", 889}, {"1.0.0.1", "1.0.0.1", 0}, {"1.0.0.0", "1.0.0.1", -1},
      {"1.2", "1.2.0.0", 0},       {"1.2.3.4.5", "1.2.3.4", 0}, {"", "0.0.0.0", 0},
      {"5.0.3.101", "5.0.3.100", 1}, {"10.0.0.0", "9.0.0.0", 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVersion(c.a).CompareTo(CVersion(c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
