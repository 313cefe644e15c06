/*
 * Checks the contract of the pool that keeps the texts of sync keys: equal texts give back the
 * same BSTR, and a text handed out stays in place while later ones are added. The first test keeps
 * short, repeated and oversized keys and reads them again after heavy growth. The second keeps a
 * file's key and its name together and checks that both read as proper BSTRs.
 */
#include "foldersync/SyncKeyPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"

namespace {

// Goes by the BSTR's length prefix and not by its terminator, so a wrong prefix shows up as a
// wrong text.
std::u16string TextOf(BSTR text) { return std::u16string(text, SysStringLen(text)); }

TEST(SyncKeyPool, EqualTextsShareOneCopyThatReadsAsABstr) {
  CSyncKeyPool pool;
  const std::u16string longKey = u"\\" + std::u16string(40000, u'd') + u"\\f.txt";  // past one block
  // Entry 5 repeats entry 1, entry 2 differs from it only in case, and entry 3 is entry 1 without
  // its last letter.
  const std::vector<std::u16string> keys = {u"\\", u"\\A\\x.txt", u"\\a\\X.TXT", u"\\A\\x.tx", longKey, u"\\A\\x.txt"};
  std::vector<BSTR> kept;
  for (const std::u16string& key : keys) kept.push_back(pool.Keep(key));
  for (size_t at = 0; at < keys.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(TextOf(kept[at]), keys[at]);
    EXPECT_EQ(SysStringByteLen(kept[at]), keys[at].size() * 2);
    EXPECT_EQ(kept[at][keys[at].size()], u'\0');
  }
  EXPECT_EQ(kept[5], kept[1]) << "one copy of an equal text";
  EXPECT_NE(kept[2], kept[1]) << "texts that differ in case are kept apart";
  // Many more keys leave the first ones as they were.
  for (int i = 0; i < 20000; ++i) pool.Keep(u"\\d\\f" + platform::Utf8ToUtf16(std::to_string(i)));
  // Read through the old pointers, so a pool that moved its texts while growing would fail here.
  EXPECT_EQ(TextOf(kept[1]), keys[1]);
  EXPECT_EQ(TextOf(kept[4]), longKey);
  EXPECT_EQ(pool.Keep(u"\\A\\x.txt"), kept[1]);
}

TEST(SyncKeyPool, AFilesNameIsKeptOnceBesideItsKey) {
  CSyncKeyPool pool;
  const std::u16string longFolder = u"\\" + std::u16string(40000, u'd') + u"\\";  // past one block
  struct Case {
    std::u16string key;
    std::u16string name;
  };
  const Case cases[] = {{u"\\A\\x.txt", u"x.txt"}, {u"\\y.txt", u"y.txt"}, {longFolder + u"z.txt", u"z.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    const BSTR name = pool.KeepFileName(c.key, c.name);
    EXPECT_EQ(TextOf(name), c.name);
    EXPECT_EQ(name[c.name.size()], u'\0');
    EXPECT_EQ(pool.KeepFileName(c.key, c.name), name) << "another tree's file of that key shares it";
    EXPECT_EQ(TextOf(pool.Keep(c.key)), c.key);
    EXPECT_EQ(pool.Keep(c.key), pool.Keep(c.key));
  }
  // A key kept first without its name still gives the name's text.
  const BSTR key = pool.Keep(u"\\B\\w.txt");
  EXPECT_EQ(TextOf(pool.KeepFileName(u"\\B\\w.txt", u"w.txt")), u"w.txt");
  EXPECT_EQ(pool.Keep(u"\\B\\w.txt"), key);
}

}  // namespace
