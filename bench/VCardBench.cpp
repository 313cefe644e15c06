// The converter's vCard writer and reader over contacts of N fields (a name,
// then numbers, mails and addresses in turn, non-ASCII text among them):
// bytes and fields per second, and field_cost the time per field, which
// stays flat over N unless a step grows faster than the contact.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/crandel/VCard.h"

namespace {

// Owns every field value it allocates, while record_ only points into the groups_ vectors. The
// record from Get is therefore good only as long as this object lives.
class BenchContact {
 public:
  explicit BenchContact(uint32_t fields) {
    record_.size = sizeof(record_);
    for (uint32_t i = 0; i < fields; ++i) {
      // Field 0 is the name, even fields go to group 2 and odd ones to group 3. Every index with i
      // % 6 == 5 is odd, so the addresses land in group 3: of 8 fields, 3 are numbers, 3 mails and
      // 1 an address.
      const uint32_t kind = i == 0 ? 1 : 2 + i % 2;
      CA_CONTACT_FIELD field{sizeof(CA_CONTACT_FIELD), i + 1, kind, kind == 1 ? 1u : kind == 2 ? 0x20u : 0x103u, nullptr};
      if (i % 6 == 5) {
        auto* address = static_cast<CA_CONTACT_STRUCTURED*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CA_CONTACT_STRUCTURED)));
        address->size = sizeof(CA_CONTACT_STRUCTURED);
        // texts[0] stays null from the zeroed allocation; the destructor passes it to
        // SysFreeString, which accepts null.
        for (int t = 1; t < 7; ++t) address->texts[t] = platform::AllocBstrUtf8("Straße " + std::to_string(t));
        field.subtype = 0x100;
        field.value = address;
      } else {
        field.value = platform::AllocBstrUtf8((kind == 1 ? "Zoë Ångström " : "+44 7700 ") + std::to_string(i));
      }
      groups_[kind - 1].push_back(field);
    }
    // The vectors are complete by now; a pointer taken before the last push_back could be left
    // dangling by a reallocation. For 500 fields the counts are 1, 249 and 250, while 512 fields
    // would wrap the third from 256 to 0.
    record_.count1 = static_cast<uint8_t>(groups_[0].size());
    record_.fields1 = groups_[0].data();
    record_.count2 = static_cast<uint8_t>(groups_[1].size());
    record_.fields2 = groups_[1].data();
    record_.count3 = static_cast<uint8_t>(groups_[2].size());
    record_.fields3 = groups_[2].data();
  }
  ~BenchContact() {
    for (auto& group : groups_) {
      for (auto& field : group) {
        // The subtype alone tells an address structure from a plain string, so it must be 0x100
        // exactly where the constructor allocated a structure.
        if (field.subtype == 0x100) {
          for (BSTR text : static_cast<CA_CONTACT_STRUCTURED*>(field.value)->texts) SysFreeString(text);
          HeapFree(GetProcessHeap(), 0, field.value);
        } else {
          SysFreeString(static_cast<BSTR>(field.value));
        }
      }
    }
  }
  const CA_CONTACT_DATA& Get() const { return record_; }

 private:
  std::vector<CA_CONTACT_FIELD> groups_[3];
  CA_CONTACT_DATA record_{};
};

// Takes the bytes and fields of one iteration. The inverted rate gives time per field: 500 fields
// over 1000 iterations in 0.1 s are 5 million a second, shown as 200 ns.
void Count(benchmark::State& state, size_t bytes, uint32_t fields) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * fields);
  state.counters["field_cost"] = benchmark::Counter(
      static_cast<double>(fields), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VCardWrite(benchmark::State& state) {
  const auto fields = static_cast<uint32_t>(state.range(0));
  const BenchContact contact(fields);
  std::string text;
  for (auto _ : state) {
    sim::crandel::WriteVCard(contact.Get(), text);
    benchmark::DoNotOptimize(text.data());
  }
  Count(state, text.size(), fields);
}

void BM_VCardRead(benchmark::State& state) {
  const auto fields = static_cast<uint32_t>(state.range(0));
  const BenchContact contact(fields);
  std::string text;
  sim::crandel::WriteVCard(contact.Get(), text);
  for (auto _ : state) {
    CA_CONTACT_DATA record{};
    record.size = sizeof(record);
    if (sim::crandel::ReadVCard(text, record) != CrandelStatusOk) {
      state.SkipWithError("the written vCard does not read");
      break;
    }
    // Freed inside the timed loop, so the figure covers reading and releasing a record.
    sim::crandel::FreeContactRecord(record);
  }
  Count(state, text.size(), fields);
}

// Group counts are u8: 500 fields keep every group below 256.
BENCHMARK(BM_VCardWrite)->Arg(8)->Arg(64)->Arg(500);
BENCHMARK(BM_VCardRead)->Arg(8)->Arg(64)->Arg(500);

}  // namespace
