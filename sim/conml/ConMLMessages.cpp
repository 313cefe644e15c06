/*
 * Turns ConML requests and replies into WBXML bytes and back by way of a Node tree. Each encoder
 * builds its envelope elements, parses XML payloads at the depth they will occupy, and hands the
 * tree to WriteWbxml. DecodeMessage reads the bytes into a tree, picks id, status and data out by
 * exact tag paths, then renders the rest as XML. Failures travel as exceptions to Answered, which
 * makes them an HRESULT; outputs are assigned last, so a failed call leaves them as they were.
 */
#include "sim/conml/ConMLMessages.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <new>
#include <string>

#include "platform/Text.h"
#include "sim/conml/ConMLCodePage.h"
#include "sim/conml/ConMLXml.h"

namespace sim::conml {

namespace {

// Thrown inside this file and answered by Answered().
struct Refused {
  HRESULT answer;
};

[[noreturn]] void Refuse(HRESULT answer = E_INVALIDARG) { throw Refused{answer}; }

template <class Body>
HRESULT Answered(Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (const Refused& refused) {
    return refused.answer;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// `level` is the depth the element will have in the finished message, counted from 1 at ConML, so
// that the nesting limit holds for the whole message and not just the payload.
Node Parsed(std::u16string_view xml, size_t level) {
  Node element;
  if (!ElementOfXml(xml, level, element)) Refuse();
  return element;
}

// The reference points into the parent's child vector, so a further append to the same parent may
// leave it dangling; appending to the returned child itself is fine.
Node& Appended(Node& parent, Node child) {
  parent.children.push_back(std::move(child));
  return parent.children.back();
}

Node TextElement(uint8_t tag, std::string text) {
  Node element = Node::Element(tag);
  element.children.push_back(Node::Text(std::move(text)));
  return element;
}

// "<ConML><kind>" with the id when there is one; answers the root and, in
// `body`, the kind's element.
Node Envelope(uint8_t kind, std::optional<uint32_t> taskId, Node*& body) {
  Node root = Node::Element(kTokenConML);
  body = &Appended(root, Node::Element(kind));
  if (taskId) Appended(*body, TextElement(kTokenID, std::to_string(*taskId)));
  // `body` outlives the return: moving a vector hands over its storage, so the kind's element
  // stays at the same address.
  return root;
}

// Takes digits only, within 32 bits. The length cap alone does not ensure that: 4294967296 has ten
// digits and is refused by from_chars as out of range. Leading zeros are accepted, so "007" gives
// 7.
std::optional<uint32_t> NumberOf(std::u16string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::string digits;
  for (char16_t unit : text) {
    if (unit < u'0' || unit > u'9') return std::nullopt;
    digits.push_back(static_cast<char>(unit));
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Splits "<ID>n</ID>\n" off the front of a task request.
std::optional<uint32_t> TakeIdPrefix(std::u16string_view& taskXml) {
  constexpr std::u16string_view kOpen = u"<ID>";
  constexpr std::u16string_view kClose = u"</ID>";
  if (!taskXml.starts_with(kOpen)) return std::nullopt;
  const size_t close = taskXml.find(kClose);
  if (close == std::u16string_view::npos) Refuse();
  const std::optional<uint32_t> id = NumberOf(taskXml.substr(kOpen.size(), close - kOpen.size()));
  if (!id) Refuse();
  // For "<ID>7</ID>" the close tag is found at 5, the number is the one character at 4, and 5 + 5
  // = 10 characters are dropped.
  taskXml.remove_prefix(close + kClose.size());
  if (taskXml.starts_with(u'\n')) taskXml.remove_prefix(1);
  return id;
}

// The elements a path of tags selects below the root, as "/ConML/a/b" would.
void Select(Node& from, std::initializer_list<uint8_t> path, std::vector<Node*>& found) {
  // Walks one tag per step, keeping every match at that depth. Results are added to `found`, so
  // several paths can share one list; the pointers hold only while the tree's child vectors are
  // not changed.
  std::vector<Node*> level = {&from};
  for (const uint8_t tag : path) {
    std::vector<Node*> next;
    for (Node* parent : level) {
      for (Node& child : parent->children) {
        if (child.kind == Node::Kind::Element && child.tag == tag) next.push_back(&child);
      }
    }
    level = std::move(next);
  }
  found.insert(found.end(), level.begin(), level.end());
}

// The one element of `found`, or none; more than one is no message of ours.
Node* Single(const std::vector<Node*>& found) {
  if (found.size() > 1) Refuse();
  return found.empty() ? nullptr : found.front();
}

// A missing element gives no number, but one that is present must hold a valid number: an empty
// one is refused. Adjacent text runs are joined before parsing.
std::optional<uint32_t> NumberIn(const Node* element) {
  if (element == nullptr) return std::nullopt;
  std::string text;
  for (const Node& child : element->children) {
    if (child.kind != Node::Kind::Text) Refuse();
    text += child.text;
  }
  const std::optional<uint32_t> value = NumberOf(platform::Utf8ToUtf16(text));
  if (!value) Refuse();
  return value;
}

// Where a message carries its bytes: a reply's "Data", a supply's "SID/Data".
Node* DataElement(Node& root) {
  // Both paths go into one list, so a message with data in both places is refused like one with
  // two "Data" elements.
  std::vector<Node*> found;
  Select(root, {kTokenStatus, kTokenTask, kTokenData}, found);
  Select(root, {kTokenExecute, kTokenSupplyData, kTokenSID, kTokenData}, found);
  return Single(found);
}

// The data bytes a supply request can carry within `maxObjectSize` once
// `frame` bytes go to the rest of the message and the run's length.
size_t FittingBytes(size_t frame, uint32_t maxObjectSize) {
  if (maxObjectSize <= frame) return 0;
  const size_t room = maxObjectSize - frame;
  // The length prefix takes at least one byte, hence room - 1 as the start. With room 129, 128
  // bytes would need a two-byte length, 130 in all, so the count drops to 127, which takes 128 and
  // leaves one byte unused.
  size_t count = room - 1;
  while (count > 0 && MultiByteLength(static_cast<uint32_t>(count)) + count > room) --count;
  return count;
}

}  // namespace

HRESULT EncodeTaskRequest(std::u16string_view taskXml, Bytes& message) {
  return Answered([&] {
    const std::optional<uint32_t> taskId = TakeIdPrefix(taskXml);
    Node* body = nullptr;
    Node root = Envelope(kTokenExecute, taskId, body);
    // The id must be off the front by now, since Parsed refuses two elements side by side. The
    // payload sits below ConML and Execute, hence level 3.
    Appended(*body, Parsed(taskXml, 3));
    message = WriteWbxml(root);
  });
}

HRESULT EncodeStatusQuery(uint32_t taskId, Bytes& message) {
  return Answered([&] {
    Node* body = nullptr;
    message = WriteWbxml(Envelope(kTokenGetStatus, taskId, body));
  });
}

HRESULT EncodeSupplyRequest(std::u16string_view ownerXml, uint32_t taskId, uint32_t maxObjectSize,
                            std::span<const uint8_t> data, size_t& taken, Bytes& message) {
  return Answered([&] {
    Node* body = nullptr;
    Node root = Envelope(kTokenExecute, taskId, body);
    Node& owner = Appended(Appended(*body, Node::Element(kTokenSupplyData)), Parsed(ownerXml, 4));
    if (owner.tag != kTokenSID) Refuse();
    std::vector<Node*> found;
    Select(owner, {kTokenData}, found);
    Node* dataElement = Single(found);
    if (dataElement == nullptr) dataElement = &Appended(owner, Node::Element(kTokenData));
    size_t count = data.size();
    if (maxObjectSize != 0 && count > 1) {
      // The message with a run of no bytes, whose one length byte is part of
      // what the run's length takes.
      dataElement->children = {Node::Opaque({})};
      const size_t frame = WriteWbxml(root).size() - 1;
      // With a frame of 50 and a limit of 179, room is 129 and 127 bytes go in, for a message of
      // 178. When nothing fits, one byte is still sent over the limit, so a caller advancing by
      // `taken` makes progress.
      count = std::min(count, std::max<size_t>(FittingBytes(frame, maxObjectSize), 1));
    }
    dataElement->children.clear();
    if (count != 0) dataElement->children.push_back(Node::Opaque(Bytes(data.begin(), data.begin() + count)));
    message = WriteWbxml(root);
    taken = count;
  });
}

HRESULT EncodeWholeDocument(std::u16string_view documentXml, Bytes& message) {
  return Answered([&] { message = WriteWbxml(Parsed(documentXml, 1)); });
}

HRESULT EncodeReply(uint32_t taskId, uint32_t status, std::u16string_view taskXml,
                    std::span<const uint8_t> data, Bytes& message) {
  return Answered([&] {
    Node* statusElement = nullptr;
    Node root = Envelope(kTokenStatus, std::nullopt, statusElement);
    Node& task = Appended(*statusElement, Node::Element(kTokenTask));
    // The id belongs inside the Task element here, which is why Envelope was given none.
    Appended(task, TextElement(kTokenID, std::to_string(taskId)));
    Appended(task, TextElement(kTokenStatus, std::to_string(status)));
    if (!taskXml.empty()) Appended(task, Parsed(taskXml, 4));
    if (!data.empty()) {
      Node& dataElement = Appended(task, Node::Element(kTokenData));
      dataElement.children.push_back(Node::Opaque(Bytes(data.begin(), data.end())));
    }
    message = WriteWbxml(root);
  });
}

HRESULT DecodeMessage(std::span<const uint8_t> bytes, Message& message) {
  return Answered([&] {
    Node root;
    if (!ReadWbxml(bytes, root) || root.tag != kTokenConML) Refuse();
    Message decoded;
    std::vector<Node*> ids;
    Select(root, {kTokenStatus, kTokenTask, kTokenID}, ids);
    Select(root, {kTokenExecute, kTokenID}, ids);
    Select(root, {kTokenGetStatus, kTokenID}, ids);
    decoded.taskId = NumberIn(Single(ids));
    std::vector<Node*> statuses;
    Select(root, {kTokenStatus, kTokenTask, kTokenStatus}, statuses);
    decoded.status = NumberIn(Single(statuses));
    if (Node* data = DataElement(root); data != nullptr && !data->children.empty()) {
      // The reader lets a "Data" element hold nothing but one opaque run, so the first child is
      // the whole data. It has to be emptied before the XML is made, because XmlOfElement fails on
      // an opaque run.
      decoded.data = std::move(data->children.front().bytes);
      data->children.clear();
    }
    // An opaque run anywhere else has no place in the document.
    if (!XmlOfElement(root, decoded.document)) Refuse();
    message = std::move(decoded);
  });
}

}  // namespace sim::conml
