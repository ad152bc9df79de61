// compile.cpp - the compiler of key expressions: a recursive-descent parser
// over the expression text that types every operand against the table's
// fields and appends nodes to a Program in evaluation order.
//
//   expression := term { ("+" | "-") term }      (text, numbers, dates +- days)
//   term       := "-" term | primary
//   primary    := number | "text" | 'text' | "(" expression ")"
//               | name "(" [ expression { "," expression } ] ")" | name
//
// Names of fields and functions are matched without regard to case.  A
// refusal stores one of the TFE_EXPR_* codes and the column (from 1) of the
// token where the expression went wrong; nothing is allocated on any path.
#include <cmath>
#include <cstring>
#include <utility>

#include "filelib/core/ascii.h"
#include "filelib/core/core.h"
#include "filelib/expr/expr.h"
#include "filelib/table/field_types.h"

namespace {

using namespace tf::ex;

// The least and greatest operand counts are what call() checks. maxArgs must not exceed 3, because
// call() gathers operands in arrays of three and evaluate() reads three argument slots per node.
struct Function {
  const char *name;
  Op op;
  int minArgs;
  int maxArgs;
};

// TRIM and RTRIM are two names for one operation. A new entry also needs a case in typed(), which
// refuses an operation it does not know, and one in evaluate().
constexpr Function kFunctions[] = {
    {"UPPER", Op::kUpper, 1, 1}, {"LOWER", Op::kLower, 1, 1}, {"SUBSTR", Op::kSubstr, 2, 3},
    {"LEFT", Op::kLeft, 2, 2},   {"RIGHT", Op::kRight, 2, 2}, {"TRIM", Op::kRtrim, 1, 1},
    {"RTRIM", Op::kRtrim, 1, 1}, {"LTRIM", Op::kLtrim, 1, 1}, {"STR", Op::kStr, 1, 3},
    {"DTOS", Op::kDtos, 1, 1},   {"VAL", Op::kVal, 1, 1},     {"IIF", Op::kIif, 3, 3},
};

// evaluate() falls back on the same 10 when STR has a single operand, so the two must change
// together.
constexpr std::uint32_t kStrDefaultWidth = 10;
constexpr std::uint32_t kStrWidestComputed = 255;  // STR with a computed width
// Must cover the eight bytes that dtos() in evaluate.cpp writes whatever width was reserved; a
// smaller value would let it run into the next node's bytes.
constexpr std::uint32_t kDtosWidth = 8;

using tf::asciiUpper;
bool isNameStart(char c) { return tf::isAsciiLetter(c) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNamePart(char c) { return isNameStart(c) || isDigit(c); }

bool sameName(const char *a, std::size_t n, const char *b) {
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] == '\0' || asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return b[n] == '\0';
}

class Compiler {
 public:
  Compiler(const char *text, const SlotT *table, Program *out)
      : text_(text), table_(table), p_(out) {}

  int run() {
    p_->count = 0;
    p_->used = 0;
    int root = expression();
    if (root < 0) return -1;
    skipBlanks();
    if (text_[at_] != '\0') return refuse(TFE_EXPR_SYNTAX, at_);
    if (p_->nodes[root].type == Type::kChar && p_->nodes[root].width > kMaxText)
      return refuse(TFE_EXPR_COMPLEX, 0);
    // A text that is empty for every record orders nothing.
    if (p_->nodes[root].type == Type::kChar && p_->nodes[root].width == 0)
      return refuse(TFE_EXPR_RANGE, 0);
    setColumn(0);
    return 0;
  }

 private:
  const char *text_;
  const SlotT *table_;
  Program *p_;
  std::size_t at_ = 0;
  // Counts open expression() and call() levels to bound the recursion. A function call costs two
  // levels, its own and that of the operand being parsed. Refusals leave it raised, which does no
  // harm as compilation ends there.
  int depth_ = 0;

  int refuse(int code, std::size_t where) {
    setColumn(static_cast<int>(where + 1));
    return tf::fail(code);
  }

  void skipBlanks() {
    while (text_[at_] == ' ' || text_[at_] == '\t') ++at_;
  }

  // A new node of type `type` starting at `where`; -1 when the array is full.
  int add(Op op, Type type, std::size_t where) {
    if (p_->count >= kMaxNodes) return refuse(TFE_EXPR_COMPLEX, where);
    Node &n = p_->nodes[p_->count];
    // Zeroed argument slots matter even for nodes without operands: evaluate() forms references
    // through all three indexes before it looks at the operation.
    std::memset(&n, 0, sizeof n);
    n.op = op;
    n.type = type;
    n.column = static_cast<std::uint16_t>(where + 1);
    return p_->count++;
  }

  // Gives a node `width` bytes of its own in the pool.
  int reserve(int node, std::uint32_t width) {
    Node &n = p_->nodes[node];
    n.width = width;
    // Comparing with the room left, instead of adding the width to what is used, keeps the sum
    // from wrapping. The column counts from 1 and refuse() from 0, hence the subtraction.
    if (width > kPoolSize - p_->used) return refuse(TFE_EXPR_COMPLEX, n.column - 1u);
    n.at = static_cast<std::uint32_t>(p_->used);
    p_->used += width;
    return node;
  }

  // Operators of equal rank group to the left: "A - B + C" becomes (A - B) + C, as each result
  // turns into the left operand of the next round.
  int expression() {
    if (++depth_ > kMaxDepth) return refuse(TFE_EXPR_COMPLEX, at_);
    int left = term();
    while (left >= 0) {
      skipBlanks();
      char c = text_[at_];
      if (c != '+' && c != '-') break;
      std::size_t where = at_++;
      int right = term();
      if (right < 0) return -1;
      left = binary(c, where, left, right);
    }
    --depth_;
    return left;
  }

  int binary(char op, std::size_t where, int left, int right) {
    Type ta = p_->nodes[left].type;
    Type tb = p_->nodes[right].type;
    int node;
    if (ta == Type::kChar && tb == Type::kChar) {
      std::uint32_t width = p_->nodes[left].width + p_->nodes[right].width;
      node = add(op == '+' ? Op::kConcat : Op::kConcatTrim, Type::kChar, where);
      if (node < 0 || reserve(node, width) < 0) return -1;
    } else if (ta == Type::kNumber && tb == Type::kNumber) {
      node = add(op == '+' ? Op::kAdd : Op::kSub, Type::kNumber, where);
      if (node < 0) return -1;
    } else if (ta == Type::kDate && tb == Type::kDate && op == '-') {
      node = add(Op::kDateDiff, Type::kNumber, where);
      if (node < 0) return -1;
    } else if ((ta == Type::kDate && tb == Type::kNumber) ||
               (ta == Type::kNumber && tb == Type::kDate && op == '+')) {
      // A date moved by a number of days; the date becomes the first
      // operand, a subtracted number is negated.
      if (ta == Type::kNumber) std::swap(left, right);
      if (op == '-') {
        int neg = add(Op::kNeg, Type::kNumber, where);
        if (neg < 0) return -1;
        p_->nodes[neg].nargs = 1;
        p_->nodes[neg].arg[0] = static_cast<std::int16_t>(right);
        right = neg;
      }
      node = add(Op::kDateAdd, Type::kDate, where);
      if (node < 0) return -1;
    } else {
      return refuse(TFE_EXPR_TYPE, where);
    }
    Node &n = p_->nodes[node];
    n.nargs = 2;
    n.arg[0] = static_cast<std::int16_t>(left);
    n.arg[1] = static_cast<std::int16_t>(right);
    return node;
  }

  // A sign binds tighter than the binary operators, so "-A + B" is (-A) + B. Calling itself for
  // the operand lets signs repeat, as in "A - -B".
  int term() {
    skipBlanks();
    if (text_[at_] != '-') return primary();
    std::size_t where = at_++;
    int operand = term();
    if (operand < 0) return -1;
    if (p_->nodes[operand].type != Type::kNumber) return refuse(TFE_EXPR_TYPE, where);
    int node = add(Op::kNeg, Type::kNumber, where);
    if (node < 0) return -1;
    p_->nodes[node].nargs = 1;
    p_->nodes[node].arg[0] = static_cast<std::int16_t>(operand);
    return node;
  }

  int primary() {
    skipBlanks();
    std::size_t where = at_;
    char c = text_[at_];
    if (c == '"' || c == '\'') return literalText(c);
    // Looking one character ahead stays within the text, since the current one is a point and so
    // not the terminator.
    if (isDigit(c) || (c == '.' && isDigit(text_[at_ + 1]))) return literalNumber();
    if (c == '(') {
      ++at_;
      int inner = expression();
      if (inner < 0) return -1;
      skipBlanks();
      if (text_[at_] != ')') return refuse(TFE_EXPR_SYNTAX, at_);
      ++at_;
      return inner;
    }
    if (!isNameStart(c)) return refuse(TFE_EXPR_SYNTAX, where);
    std::size_t n = 0;
    while (isNamePart(text_[at_ + n])) ++n;
    at_ += n;
    skipBlanks();
    // The parenthesis alone tells a call from a field, so a field named LEFT can still be used,
    // and blanks may stand between a function's name and its "(".
    if (text_[at_] == '(') return call(where, n);
    return field(where, n);
  }

  // There is no escape character; a text containing one kind of quote has to be enclosed in the
  // other. A missing closing quote is reported at the opening one. An empty text is accepted and
  // takes no pool space.
  int literalText(char quote) {
    std::size_t where = at_++;
    std::size_t start = at_;
    while (text_[at_] != '\0' && text_[at_] != quote) ++at_;
    if (text_[at_] != quote) return refuse(TFE_EXPR_SYNTAX, where);
    auto length = static_cast<std::uint32_t>(at_ - start);
    ++at_;
    int node = add(Op::kText, Type::kChar, where);
    if (node < 0 || reserve(node, length) < 0) return -1;
    // Copied into the pool so that evaluation does not depend on the expression text still being
    // there.
    std::memcpy(p_->pool + p_->nodes[node].at, text_ + start, length);
    return node;
  }

  // Whole part and fraction gather separately: "2.75" gives 2, then 75 with a scale of 100, so 2 +
  // 0.75. Digits may be missing on one side of the point, as in ".5" or "5.".
  int literalNumber() {
    std::size_t where = at_;
    double value = 0;
    while (isDigit(text_[at_])) value = value * 10 + (text_[at_++] - '0');
    if (text_[at_] == '.') {
      ++at_;
      double scale = 1;
      double fraction = 0;
      while (isDigit(text_[at_])) {
        fraction = fraction * 10 + (text_[at_++] - '0');
        scale *= 10;
      }
      value += fraction / scale;
    }
    // Refuses "12AB" and "1.2.3" at the character that does not belong.
    if (isNamePart(text_[at_]) || text_[at_] == '.') return refuse(TFE_EXPR_SYNTAX, at_);
    int node = add(Op::kNumber, Type::kNumber, where);
    if (node < 0) return -1;
    p_->nodes[node].number = value;
    return node;
  }

  int field(std::size_t where, std::size_t n) {
    constexpr std::size_t kNameMax = sizeof(TvarT{}.fnam) - 1;
    if (n > kNameMax) return refuse(TFE_EXPR_FIELD, where);
    std::uint32_t offset = 1;  // after the deletion mark
    for (int i = 0; i < table_->nflds; ++i) {
      const TvarT &f = table_->fields[i];
      if (sameName(text_ + where, n, f.fnam)) {
        Type type;
        const char letter = asciiUpper(static_cast<char>(f.ftyp));
        const tf::table::FieldType *row = tf::table::fieldType(static_cast<unsigned char>(letter));
        switch (letter) {
          case 'C':
          case 'V':  // varying: its bytes, the length byte among them
          case 'Q':
          case 'T':  // date and time: its text, kDateTimeKeyWidth characters
            type = Type::kChar;
            break;
          case 'N':
          case 'F':
          case 'I':
          case 'B':
          case 'Y':
            if (row == nullptr || (row->fixedWidth != 0 && row->fixedWidth != f.flen))
              return refuse(TFE_EXPR_TYPE, where);
            type = Type::kNumber;
            break;
          case 'D':
            type = Type::kDate;
            break;
          case 'L':
            type = Type::kLogical;
            break;
          default:
            return refuse(TFE_EXPR_TYPE, where);  // memo fields hold no key
        }
        if (offset + f.flen > table_->reclen) return refuse(TFE_EXPR_FIELD, where);
        int node = add(Op::kField, type, where);
        if (node < 0) return -1;
        Node &x = p_->nodes[node];
        x.field = letter;
        x.offset = offset;
        x.flen = f.flen;
        x.width = f.flen;
        if (letter == 'T') {
          if (f.flen != 8) return refuse(TFE_EXPR_TYPE, where);
          return reserve(node, kDateTimeKeyWidth);
        }
        return node;
      }
      offset += f.flen;
    }
    return refuse(TFE_EXPR_FIELD, where);
  }

  int call(std::size_t where, std::size_t n) {
    const Function *fn = nullptr;
    for (const Function &f : kFunctions)
      if (sameName(text_ + where, n, f.name)) fn = &f;
    if (fn == nullptr) return refuse(TFE_EXPR_FUNCTION, where);
    if (++depth_ > kMaxDepth) return refuse(TFE_EXPR_COMPLEX, at_);
    ++at_;  // the opening parenthesis
    int args[3];
    std::size_t argAt[3];
    int count = 0;
    skipBlanks();
    if (text_[at_] != ')') {
      for (;;) {
        skipBlanks();
        // Tested before the operand is parsed, which also keeps the writes to args and argAt
        // within their three elements.
        if (count == fn->maxArgs) return refuse(TFE_EXPR_ARGS, at_);
        argAt[count] = at_;
        int a = expression();
        if (a < 0) return -1;
        args[count++] = a;
        skipBlanks();
        if (text_[at_] == ',') {
          ++at_;
          continue;
        }
        if (text_[at_] != ')') return refuse(TFE_EXPR_SYNTAX, at_);
        break;
      }
    }
    if (count < fn->minArgs) return refuse(TFE_EXPR_ARGS, at_);
    ++at_;  // the closing parenthesis
    --depth_;
    return typed(fn->op, where, args, argAt, count);
  }

  Type typeOf(int node) const { return p_->nodes[node].type; }
  std::uint32_t widthOf(int node) const { return p_->nodes[node].width; }

  // Whether a numeric operand is the same for every record (a literal, or a
  // negated one), and its value.
  bool constant(int node, double *value) const {
    const Node &n = p_->nodes[node];
    if (n.op == Op::kNumber) {
      *value = n.number;
      return true;
    }
    if (n.op == Op::kNeg && constant(n.arg[0], value)) {
      *value = -*value;
      return true;
    }
    return false;
  }

  // The widest value of a function that cuts its text operand, where its
  // counts are constants; a constant count that leaves every record's value
  // empty, or that the functions' manuals do not define, is refused.
  // Negative starts of SUBSTR count from the end; a start of 0 is 1.
  int cutWidth(Op op, const int *args, const std::size_t *argAt, int count, std::uint32_t *width) {
    const double w = widthOf(args[0]);
    double avail = w;
    double v;
    if (op == Op::kSubstr && constant(args[1], &v)) {
      v = std::trunc(v);
      avail = v < 0 ? (-v < w ? -v : w) : w - (v < 1 ? 0 : v - 1);
      if (avail <= 0) return refuse(TFE_EXPR_RANGE, argAt[1]);
    }
    int countArg = op == Op::kSubstr ? 2 : 1;
    if (count > countArg && constant(args[countArg], &v)) {
      v = std::trunc(v);
      if (v < 1) return refuse(TFE_EXPR_RANGE, argAt[countArg]);
      if (v < avail) avail = v;
    }
    *width = static_cast<std::uint32_t>(avail);
    return 0;
  }

  // STR's width (constant: 1 to 255) and its decimals (constant: 0 or more).
  int strWidth(const int *args, const std::size_t *argAt, int count, std::uint32_t *width) {
    *width = kStrDefaultWidth;
    double v;
    if (count >= 2) {
      if (!constant(args[1], &v)) {
        *width = kStrWidestComputed;
      } else if (v < 1 || v > kStrWidestComputed) {
        return refuse(TFE_EXPR_RANGE, argAt[1]);
      } else {
        *width = static_cast<std::uint32_t>(v);
      }
    }
    if (count == 3 && constant(args[2], &v) && v < 0) return refuse(TFE_EXPR_RANGE, argAt[2]);
    return 0;
  }

  // Checks the operands of a function and makes its node.
  int typed(Op op, std::size_t where, const int *args, const std::size_t *argAt, int count) {
    // The expected type of each operand; IIF's second and third are checked
    // against each other below.
    Type want[3] = {Type::kChar, Type::kNumber, Type::kNumber};
    if (op == Op::kStr) want[0] = Type::kNumber;
    if (op == Op::kDtos) want[0] = Type::kDate;
    if (op == Op::kIif) want[0] = Type::kLogical;
    int checked = op == Op::kIif ? 1 : count;
    for (int i = 0; i < checked; ++i)
      if (typeOf(args[i]) != want[i]) return refuse(TFE_EXPR_TYPE, argAt[i]);

    Type result = Type::kChar;
    std::uint32_t width = 0;
    bool ownText = false;
    switch (op) {
      case Op::kUpper:
      case Op::kLower:
        width = widthOf(args[0]);
        ownText = true;
        break;
      case Op::kSubstr:
      case Op::kLeft:
      case Op::kRight:
        if (cutWidth(op, args, argAt, count, &width) < 0) return -1;
        break;
      case Op::kRtrim:
      case Op::kLtrim:
        width = widthOf(args[0]);
        break;
      case Op::kStr:
        if (strWidth(args, argAt, count, &width) < 0) return -1;
        ownText = true;
        break;
      case Op::kDtos:
        width = kDtosWidth;
        ownText = true;
        break;
      case Op::kVal:
        result = Type::kNumber;
        break;
      case Op::kIif:
        if (typeOf(args[1]) != typeOf(args[2])) return refuse(TFE_EXPR_TYPE, argAt[2]);
        result = typeOf(args[1]);
        width = widthOf(args[1]) > widthOf(args[2]) ? widthOf(args[1]) : widthOf(args[2]);
        break;
      default:
        return refuse(TFE_EXPR_FUNCTION, where);
    }
    int node = add(op, result, where);
    if (node < 0) return -1;
    if (ownText) {
      if (reserve(node, width) < 0) return -1;
    } else {
      p_->nodes[node].width = width;
    }
    Node &x = p_->nodes[node];
    x.nargs = static_cast<std::uint8_t>(count);
    for (int i = 0; i < count; ++i) x.arg[i] = static_cast<std::int16_t>(args[i]);
    return node;
  }
};

}  // namespace

namespace tf::ex {

Op outerCall(const char *text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t at = 0;
  while (blank(text[at])) ++at;
  std::size_t start = at;
  if (!isNameStart(text[at])) return Op::kField;
  while (isNamePart(text[at])) ++at;
  const Function *fn = nullptr;
  for (const Function &f : kFunctions)
    if (sameName(text + start, at - start, f.name)) fn = &f;
  while (blank(text[at])) ++at;
  if (fn == nullptr || text[at] != '(') return Op::kField;
  // The parenthesis that closes the call must end the text; quotes hide
  // the parentheses they hold.
  int depth = 0;
  for (char quote = 0; text[at] != '\0'; ++at) {
    char c = text[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      ++at;
      break;
    }
  }
  if (depth != 0) return Op::kField;
  while (blank(text[at])) ++at;
  return text[at] == '\0' ? fn->op : Op::kField;
}


// Returns 0 when `out` is ready for evaluate(). With no text or no field list there is no token to
// point at, so the column is set to 0 and `out` stays untouched.
int compile(const char *text, const SlotT *table, Program *out) {
  if (text == nullptr || table == nullptr || table->fields == nullptr) {
    setColumn(0);
    return tf::fail(TFE_EXPR_SYNTAX);
  }
  Compiler c(text, table, out);
  return c.run();
}

}  // namespace tf::ex
