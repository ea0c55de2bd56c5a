// A journal is read back after a crash, from a disk that may have lost or garbled part of it. Any
// text must either be refused or give an entry that writes back to text reading as the same entry.
#include "recording/RecordingJournal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

bool sameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto entry = RecordingJournal::parse(text);
  if (!entry)
    return 0;
  check(!entry->request.stamp.empty());
  const std::string written = RecordingJournal::serialize(*entry);
  const auto again = RecordingJournal::parse(written);
  check(again.has_value());
  check(RecordingJournal::serialize(*again) == written);
  const SaveRequest& a = entry->request;
  const SaveRequest& b = again->request;
  check(entry->callid == again->callid && a.stamp == b.stamp && sameDouble(a.startdate, b.startdate) &&
        a.duration == b.duration && a.skypeid == b.skypeid && a.partnerid == b.partnerid &&
        a.infilename == b.infilename && a.outfilename == b.outfilename &&
        a.outputfilename == b.outputfilename && entry->layout == again->layout);
  return 0;
}
