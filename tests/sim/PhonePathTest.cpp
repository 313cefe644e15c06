/*
 * Resolves typed phone paths against a base folder and checks the normal form that comes out, or
 * that the path is refused.
 */
#include "sim/phone/PhonePath.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace {

struct PathCase {
  const char* base;
  const char* text;
  bool accepted;
  const char* folderText;
};

// The drive letter is put in upper case while folder names keep their spelling, so \\c:\data
// becomes \\C:\data\. A relative text is joined to the base and a text with a drive replaces it.
// Any "." or ".." part in these cases is refused, not folded away.
const PathCase kPathCases[] = {
    {"\\\\", "\\\\C:\\Data\\Images\\", true, "\\\\C:\\Data\\Images\\"},
    {"\\\\", "\\\\c:\\data", true, "\\\\C:\\data\\"},
    {"\\\\", "\\\\", true, "\\\\"},
    {"\\\\C:\\Data\\", "Images\\New", true, "\\\\C:\\Data\\Images\\New\\"},
    {"\\\\C:\\Data\\", "\\\\E:\\", true, "\\\\E:\\"},
    {"\\\\", "E:\\Music", true, "\\\\E:\\Music\\"},
    {"\\\\C:\\Data\\", "..\\..\\etc", false, ""},
    {"\\\\", "\\\\C:\\Data\\..\\..\\x", false, ""},
    {"\\\\", "\\\\C:\\.", false, ""},
    {"\\\\", "\\\\/etc/passwd", false, ""},
    {"\\\\C:\\", "/etc/passwd", false, ""},
    {"\\\\", "\\\\predefgallery\\", false, ""},
    {"\\\\", "\\\\C:\\a:b", false, ""},
    {"\\\\", "\\\\1:\\", false, ""},
};

TEST(PhonePath, ResolvesPhoneFormsAndRefusesPathsThatLeaveTheDevice) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(testing::Message() << "base " << c.base << " text " << c.text);
    const auto base = sim::ResolvePhonePath({}, platform::Utf8ToUtf16(c.base));
    // The base must resolve by itself first; otherwise a refused base could pass for a refused
    // text.
    ASSERT_TRUE(base);
    const auto path = sim::ResolvePhonePath(*base, platform::Utf8ToUtf16(c.text));
    ASSERT_EQ(path.has_value(), c.accepted);
    if (path) {
      EXPECT_EQ(platform::Utf16ToUtf8(path->FolderText()), c.folderText);
    }
  }
}

TEST(PhonePath, FileFormHasNoTrailingBackslash) {
  const auto path = sim::ResolvePhonePath({}, u"\\\\C:\\Data\\photo.jpg");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->FileText(), u"\\\\C:\\Data\\photo.jpg");
  EXPECT_EQ(path->Name(), u"photo.jpg");
  EXPECT_EQ(path->Parent().FolderText(), u"\\\\C:\\Data\\");
  // Going up twice from photo.jpg passes Data and ends at the drive, whose name keeps its colon.
  EXPECT_EQ(path->Parent().Parent().Name(), u"C:");
}

}  // namespace
