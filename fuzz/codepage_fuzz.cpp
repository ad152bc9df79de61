// codepage_fuzz.cpp - libFuzzer target for code pages: names as .cpg files
// give them, and text converted between a code page and UTF-8.
//
// Input: one byte choosing a code page of kPages, then text.  The text is
// taken as a code-page name, as stored bytes of the chosen page and as
// UTF-8 to store in it.  Whatever the bytes, nothing may crash or read
// outside its buffers; a name gives 0 or a number up to 65535; stored bytes
// that decode encode again and decode to the same text; UTF-8 that encodes
// decodes back to itself (for the pages that never compose characters).
#include <cstdint>
#include <string>
#include <string_view>

#include "filelib/core/codepage.h"
#include "fuzz/harness.h"

namespace {

constexpr int kPages[] = {437,  850, 852, 857, 866, 1250,  1251, 1252,
                          1253, 932, 936, 949, 950, 65001, 28591};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using tf::codepage::Converter;
  if (size < 1) return 0;
  int cp = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
  std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

  int named = tf::codepage::fromName(text);
  fuzz::check(named >= 0 && named <= 65535, "a name gave a number out of range");

  const Converter *c = Converter::of(cp);
  fuzz::check(c != nullptr, "a listed code page has no conversion");
  std::string utf8, stored, again;
  if (c->decode(text, &utf8)) {
    std::size_t bad = 0;
    fuzz::check(c->encode(utf8, &stored, &bad), "decoded text does not encode again");
    fuzz::check(c->decode(stored, &again) && again == utf8, "decoded text changed on the way back");
  }
  std::size_t bad = 0;
  if (c->encode(text, &stored, &bad)) {
    fuzz::check(c->decode(stored, &again) && again == text, "encoded text decodes otherwise");
  } else {
    fuzz::check(bad <= text.size(), "the refused character lies outside the text");
  }
  return 0;
}
