// The read mark of a smartphone's multimedia message. The content-access
// exports never ask for it (an MMS record carries no unread status), so the
// class is driven directly: the mark reaches the phone at once, outside any
// commit, and the message keeps its bytes and folder.
#include <gtest/gtest.h>

#include <string>

#include "content/vor/VorMmsContent.h"
#include "outside/PimServer.h"
#include "tests/content/vor/VorClassPhone.h"
#include "testsupport/MmsPdus.h"

namespace {

class VorMmsReadMark : public VorClassPhone<CVorMmsContent> {};

TEST_F(VorMmsReadMark, TheMarkReachesThePhoneAtOnce) {
  const mms_test::Bytes header = mms_test::RetrievedHeader(1700000000u);
  const std::string pdu(header.begin(), header.end());
  sim::PimStore store = Store(PimServerMms);
  const uint64_t unread = store.Add(u"Inbox", pdu, false);
  const uint64_t other = store.Add(u"Inbox", pdu, false);
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  ASSERT_EQ(content_->GetFolderInfo(&root), ResultOk);
  CAFreeFolderInfoStructure(&root);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  ASSERT_EQ(content_->GetIDList(1, &list), ResultOk);
  ASSERT_EQ(list.count, 2u);
  CA_ITEM_ID listed = list.items[0];
  EXPECT_EQ(content_->MarkItemRead(&listed), ResultOk);
  CAFreeIdListStructure(&list);

  const std::optional<sim::PimStoredItem> marked = store.Find(unread);
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE(marked->read);
  EXPECT_EQ(marked->bytes, pdu) << "a replace without data keeps the message's bytes";
  EXPECT_EQ(marked->folder, u"Inbox");
  EXPECT_FALSE(store.Find(other)->read);
  EXPECT_EQ(content_->PendingCount(), 0u) << "nothing waits for a commit";

  CA_ITEM_ID unknown{sizeof(CA_ITEM_ID), 1, 99, 0, nullptr, 0};
  EXPECT_EQ(content_->MarkItemRead(&unknown), ErrorBadArgument) << "neither listed nor keyed";
}

}  // namespace
