// The console input reader under arbitrary bytes and arbitrary read sizes.
// Checks against a plain model of the input: the reader takes exactly the
// bytes before the first 26 (or all of them), in exactly as many lines as
// that prefix holds, never takes the 26, and never reads again after the
// end of the data.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TextIO.h"
#include "TextTesting.h"

namespace {

struct Feed {
  std::vector<unsigned char> data;
  std::vector<size_t> sizes;  // how many bytes each read may deliver, cycled
  size_t pos = 0;
  size_t reads = 0;
  bool ended = false;          // a read has returned 0
  bool readAfterEnd = false;
};
Feed feed;

HandleKind FeedKind(ConsoleHandle) { return HandleKind::Other; }

ConsoleIo FeedRead(ConsoleHandle, void* buf, size_t n) {
  if (feed.ended) feed.readAfterEnd = true;
  size_t k = std::min({n, feed.data.size() - feed.pos, feed.sizes[feed.reads++ % feed.sizes.size()]});
  std::memcpy(buf, feed.data.data() + feed.pos, k);
  feed.pos += k;
  if (k == 0) feed.ended = true;
  return {.Bytes = k, .Ended = k == 0};
}

// The model: lines of the prefix before the first 26, each ending at LF,
// and a last one without LF if bytes follow the last LF.
size_t ModelLines(const std::vector<unsigned char>& prefix) {
  size_t lines = static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
  if (!prefix.empty() && prefix.back() != '\n') ++lines;
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider in(bytes, size);
  feed = Feed{};
  size_t nsizes = in.ConsumeIntegralInRange<size_t>(1, 8);
  for (size_t i = 0; i < nsizes; ++i) feed.sizes.push_back(in.ConsumeIntegralInRange<size_t>(1, 200));
  feed.data = in.ConsumeRemainingBytes<unsigned char>();

  auto stop = std::find(feed.data.begin(), feed.data.end(), kEofChar);
  std::vector<unsigned char> prefix(feed.data.begin(), stop);
  bool hasEof = stop != feed.data.end();

  TextRec t{.Handle = 0};
  t.Kind = FeedKind;
  t.Read = FeedRead;
  InOutRes = 0;
  // Bytes of the data taken so far. Once a read has returned nothing, the
  // buffer holds only the stream's own 26, which is no byte of the data.
  auto consumed = [&] { return feed.pos - (feed.ended ? 0 : t.End - t.Pos); };
  size_t lines = 0;
  // Each ReadLn that takes a byte reads one line; the first that takes none
  // has met the end.
  for (size_t calls = 0; calls <= feed.data.size() + 2; ++calls) {
    size_t before = consumed();
    ReadLn(t);
    if (InOutRes != 0) std::abort();
    if (consumed() == before) break;
    ++lines;
  }
  if (consumed() != prefix.size()) std::abort();   // nothing lost, nothing past a 26
  if (!AtEof(t)) std::abort();
  if (hasEof == feed.ended) std::abort();          // a 26 ends the input without a read coming back empty
  if (lines != ModelLines(prefix)) std::abort();   // no line lost or invented
  if (feed.readAfterEnd) std::abort();
  // Every further line returns at once, without reading.
  size_t reads = feed.reads;
  ReadLn(t);
  if (feed.reads != reads || !AtEof(t) || consumed() != prefix.size()) std::abort();
  return 0;
}
