// The flat key index of a loaded log: the first node of a key wins, keys that
// differ only in a character past a common prefix or in length stay apart,
// and every key is still found after the table grew many times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/XMLParser.h"
#include "transfer/LogNodeIndex.h"

namespace {

class LogNodeIndexTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(document_.CreateDocument(), 0u); }

  transfer::NodeRef Element() { return transfer::NodeRef(document_.CreateElement(u"file")); }

  CXMLParser document_;
};

TEST_F(LogNodeIndexTest, TheFirstNodeOfAKeyStays) {
  transfer::LogNodeIndex index;
  EXPECT_EQ(index.Find(u"a"), nullptr);
  transfer::NodeRef first = Element();
  IXMLDOMNode* kept = first.get();
  EXPECT_TRUE(index.Add(u"a", std::move(first)));
  EXPECT_FALSE(index.Add(u"a", Element()));
  EXPECT_EQ(index.Find(u"a"), kept);
  EXPECT_TRUE(index.Add(u"", Element()));
  EXPECT_NE(index.Find(u""), kept);
  EXPECT_NE(index.Find(u""), nullptr);
}

TEST_F(LogNodeIndexTest, KeysThatShareAPrefixStayApart) {
  const std::u16string keys[] = {u"\\data\\images", u"\\data\\images\\", u"\\data\\image", std::u16string(u"\\data\0a", 7),
                                 std::u16string(u"\\data\0b", 7)};
  transfer::LogNodeIndex index;
  std::vector<IXMLDOMNode*> nodes;
  for (const auto& key : keys) {
    transfer::NodeRef node = Element();
    nodes.push_back(node.get());
    ASSERT_TRUE(index.Add(key, std::move(node)));
  }
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(index.Find(keys[i]), nodes[i]) << i;
  EXPECT_EQ(index.Find(u"\\data"), nullptr);
}

TEST_F(LogNodeIndexTest, EveryKeyIsFoundAfterTheTableGrew) {
  constexpr int kKeys = 5000;
  transfer::LogNodeIndex index;
  std::vector<IXMLDOMNode*> nodes;
  for (int i = 0; i < kKeys; ++i) {
    transfer::NodeRef node = Element();
    nodes.push_back(node.get());
    const std::string key = "photo" + std::to_string(i);
    ASSERT_TRUE(index.Add(std::u16string(key.begin(), key.end()), std::move(node)));
  }
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "photo" + std::to_string(i);
    ASSERT_EQ(index.Find(std::u16string(key.begin(), key.end())), nodes[static_cast<size_t>(i)]) << key;
  }
  EXPECT_EQ(index.Find(u"photo5000"), nullptr);
}

}  // namespace
