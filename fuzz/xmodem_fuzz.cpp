// The XMODEM-1K sender against a receiver that answers anything.
#include "fuzz/harness.h"
#include "xmodem/xmodem.h"

using namespace velmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::FuzzLoader f;
  Loader& L = f.loader;
  const std::string image = fuzz::WorkDir() + "/image.bin";
  // Up to three blocks, the last one short, so block numbers, padding and EOT all occur.
  test::WriteFile(image, std::string(1 + (data[0] % 3) * 1024 + data[0], 'x'));
  fuzz::Answers answers(data + 1, size - 1);
  f.AnswerFrom(&answers);
  // The start request may already be waiting.
  std::string first;
  if (answers.Next(&first)) f.line->Queue(first);
  f.OpenPort();
  // Every ending is one of the named results; the words exist for each.
  if (!*XModemError(SendXModem1k(L.link, image))) abort();
  L.log.Close();
  return 0;
}
