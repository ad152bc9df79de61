// plan.cpp - xBestIndex: how a query reads the table.  A walk over a range
// of record numbers when recno (the rowid) is bounded; a seek and a walk of
// an index when its key column, or the field that is its bare expression,
// is compared with =, <, <=, >, >= (BETWEEN comes as two of them); else
// every record in record order.  The cheapest plan wins.  The bounds only
// narrow the records read: SQLite still tests every condition on what the
// walk yields, so a key order that differs from SQL's cannot lose a match
// here (cursor.cpp widens a bound that could).  A query that compares the
// deleted column with anything sees deleted records too.  A walk in record
// order spares SQLite the sorting of ORDER BY recno.
#include <algorithm>
#include <cmath>
#include <string>

#include "sqlite/vtab.h"

namespace dbfsql {

namespace {

// The usable constraints of one column group: an equality, a lower and an
// upper bound (indexes into aConstraint, or -1).
struct Choice {
  int equal = -1, lower = -1, upper = -1;
  double cost = 0, rows = 0;
  bool any() const { return equal >= 0 || lower >= 0 || upper >= 0; }
};

Choice choose(const sqlite3_index_info *info, auto inGroup) {
  Choice c;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto &k = info->aConstraint[i];
    if (!k.usable || !inGroup(k.iColumn)) continue;
    switch (k.op) {
      case SQLITE_INDEX_CONSTRAINT_EQ:
        if (c.equal < 0) c.equal = i;
        break;
      case SQLITE_INDEX_CONSTRAINT_GT:
      case SQLITE_INDEX_CONSTRAINT_GE:
        if (c.lower < 0) c.lower = i;
        break;
      case SQLITE_INDEX_CONSTRAINT_LT:
      case SQLITE_INDEX_CONSTRAINT_LE:
        if (c.upper < 0) c.upper = i;
        break;
      default:
        break;
    }
  }
  if (c.equal >= 0) c.lower = c.upper = -1;
  return c;
}

// Rows and cost of a walk over `total` records with these bounds: a record
// read costs 2, an index walk adds a descent and its entries.
void estimate(Choice &c, double total, bool unique, double perRow) {
  if (c.equal >= 0)
    c.rows = unique ? 1 : std::min(10.0, total / 16 + 1);
  else if (c.lower >= 0 && c.upper >= 0)
    c.rows = total / 8 + 1;
  else
    c.rows = total / 4 + 1;
  c.cost = std::log2(total + 1) + c.rows * perRow;
}

std::string bounds(const Choice &c, const std::string &column) {
  if (c.equal >= 0) return column + " = ?";
  std::string text;
  if (c.lower >= 0) text = column + " >= ?";
  if (c.upper >= 0) text += (text.empty() ? "" : " AND ") + column + " <= ?";
  return text;
}

}  // namespace

int bestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info) {
  auto *vt = reinterpret_cast<VTable *>(vtab);
  double total = 1;
  try {
    total = vt->table.size() + 1.0;
  } catch (const filelib::Error &e) {
    vt->setError(e.what());
    return SQLITE_ERROR;
  }
  bool showDeleted = false;
  for (int i = 0; i < info->nConstraint; ++i)
    if (info->aConstraint[i].iColumn == vt->deletedCol()) showDeleted = true;

  Choice best;
  best.cost = 2 * total;
  best.rows = total;
  int bestIndex = -1;  // -1: record numbers (when best.any())
  std::string what = "scan in record order";

  Choice byRecno = choose(info, [&](int col) { return col == -1 || col == vt->recnoCol(); });
  if (byRecno.any()) {
    estimate(byRecno, total, true, 2);
    if (byRecno.cost < best.cost) {
      best = byRecno;
      what = bounds(byRecno, vt->recnoColumn);
    }
  }
  for (std::size_t k = 0; k < vt->indexes.size(); ++k) {
    const IndexInfo &ix = vt->indexes[k];
    Choice c = choose(
        info, [&](int col) { return col == vt->keyCol(k) || (ix.field >= 0 && col == ix.field); });
    if (!c.any()) continue;
    estimate(c, total, ix.index.unique(), 3);
    if (c.cost < best.cost) {
      best = c;
      bestIndex = static_cast<int>(k);
      int first = c.equal >= 0 ? c.equal : c.lower >= 0 ? c.lower : c.upper;
      bool onKey = info->aConstraint[first].iColumn == vt->keyCol(k);
      std::string column = onKey ? ix.column
                                 : vt->table.fields()[static_cast<std::size_t>(ix.field)].name;
      what = "index " + ix.file + " (" + ix.index.expression() + "): " + bounds(c, column);
    }
  }

  int idxNum = showDeleted ? plan::kShowDeleted : 0;
  int argv = 0;
  if (best.any()) {
    idxNum |= bestIndex < 0 ? plan::kRecno : (bestIndex + 1) << plan::kIndexShift;
    for (int i : {best.equal, best.lower, best.upper}) {
      if (i < 0) continue;
      info->aConstraintUsage[i].argvIndex = ++argv;
      info->aConstraintUsage[i].omit = 0;  // SQLite tests every condition itself
    }
    if (best.equal >= 0) idxNum |= plan::kEqual;
    if (best.lower >= 0) idxNum |= plan::kLower;
    if (best.upper >= 0) idxNum |= plan::kUpper;
  }
  if (showDeleted) what += ", deleted records too";
  // A walk in record order yields ascending record numbers: an ORDER BY
  // recno needs no sorting.  (Key order is not SQL's order of the decoded
  // text, so an index walk leaves ORDER BY to SQLite.)
  if (bestIndex < 0 && info->nOrderBy == 1 && !info->aOrderBy[0].desc &&
      (info->aOrderBy[0].iColumn == -1 || info->aOrderBy[0].iColumn == vt->recnoCol()))
    info->orderByConsumed = 1;
  info->idxNum = idxNum;
  info->idxStr = sqlite3_mprintf("%s", what.c_str());
  info->needToFreeIdxStr = 1;
  info->estimatedCost = best.cost;
  info->estimatedRows = static_cast<sqlite3_int64>(best.rows);
  return SQLITE_OK;
}

}  // namespace dbfsql
