// expr_fuzz.cpp - libFuzzer target for key expressions: the input up to its
// first newline is an expression (cut to the 255 characters a header can
// hold), the rest is a record image of a fixed eight-field table.  Every
// expression is compiled; one that compiles is evaluated over the image and
// turned into a character and a numeric key.  Checked: a refusal carries an
// expression code and a column within the text, a result never reaches past
// its own storage, and nothing is allocated.
#include <cstdint>
#include <cstring>

#include "filelib/core/seam.h"
#include "filelib/expr/expr.h"
#include "fuzz/harness.h"

namespace {

TvarT fields[] = {
    {"NAME", 'C', 10, 0}, {"CITY", 'C', 8, 0},   {"AMOUNT", 'N', 8, 2}, {"COUNT", 'N', 4, 0},
    {"BORN", 'D', 8, 0},  {"NODATE", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0},
};
constexpr LenT kRecLen = 1 + 10 + 8 + 8 + 4 + 8 + 8 + 1 + 10;
constexpr std::size_t kTextMax = 255;

tf::ex::Program program;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::size_t n = 0;
  while (n < size && data[n] != '\n') ++n;
  char text[kTextMax + 1] = {};
  std::memcpy(text, data, n < kTextMax ? n : kTextMax);
  unsigned char record[kRecLen];
  std::memset(record, ' ', sizeof record);
  if (n < size) {
    std::size_t rest = size - n - 1;
    std::memcpy(record, data + n + 1, rest < kRecLen ? rest : kRecLen);
  }

  SlotT table = {};
  table.kind = TF_KIND_TABLE;
  table.nflds = static_cast<IntT>(sizeof fields / sizeof fields[0]);
  table.fields = fields;
  table.reclen = kRecLen;

  tf::seam::reset();
  if (tf::ex::compile(text, &table, &program) != 0) {
    fuzz::check((TfErr >= TFE_EXPR_SYNTAX && TfErr <= TFE_EXPR_COMPLEX) || TfErr == TFE_EXPR_RANGE,
                "refusal without its code");
    fuzz::check(TFERRCOL() >= 1 && static_cast<std::size_t>(TFERRCOL()) <= std::strlen(text) + 1,
                "refusal column outside the text");
    return 0;
  }
  const tf::ex::Value &v = tf::ex::evaluate(&program, record);
  if (tf::ex::resultType(&program) == tf::ex::Type::kChar) {
    const unsigned char *pool = program.pool;
    bool inRecord = v.text >= record && v.text + v.length <= record + sizeof record;
    bool inPool = v.text >= pool && v.text + v.length <= pool + sizeof program.pool;
    fuzz::check(v.length == 0 || inRecord || inPool, "result outside its storage");
  }
  unsigned char key[TF_KEY_MAX + 1];
  tf::ex::keyOf(&program, record, 0, TF_KEY_MAX, key);
  tf::ex::keyOf(&program, record, 1, 8, key);
  fuzz::check(tf::seam::calls(tf::seam::kAlloc) == 0, "evaluation allocated");
  return 0;
}
