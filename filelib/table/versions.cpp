// versions.cpp - the version table of versions.h.
#include "filelib/table/versions.h"

#include "filelib/table/field_types.h"

namespace tf::table {
namespace {

constexpr TableVersion kVersions[] = {
    {0x03, "dBASE III without memo", MemoFormat::kNone, false, 0, false, true, 0},
    {0x83, "dBASE III with memo", MemoFormat::kDbase3, false, 0, false, true, 0},
    {0x8B, "dBASE IV with memo", MemoFormat::kDbase4, false, 0, false, true, 0},
    {0x84, "dBASE IV with memo", MemoFormat::kDbase4, false, 0, false, true, 0},
    {0x02, "FoxBASE", MemoFormat::kNone, false, 0, false, false, 0},
    {0xFB, "FoxBASE with memo", MemoFormat::kDbase3, false, 0, false, false, 0},
    {0xF5, "FoxPro 2 with memo", MemoFormat::kFoxPro, false, 0, false, true, 0},
    {0x30, "Visual FoxPro", MemoFormat::kFoxPro, true, kBacklinkSize, true, true, 0},
    {0x31, "Visual FoxPro with autoincrement", MemoFormat::kFoxPro, true, kBacklinkSize, true, true,
     0},
    {0x32, "Visual FoxPro with varchar and varbinary", MemoFormat::kFoxPro, true, kBacklinkSize,
     true, true, 0},
    {0x43, "dBASE IV SQL table", MemoFormat::kNone, false, 0, false, false, TFE_DOPEN_SQL},
    {0x63, "dBASE IV SQL system table", MemoFormat::kNone, false, 0, false, false, TFE_DOPEN_SQL},
    {0xCB, "dBASE IV SQL table with memo", MemoFormat::kNone, false, 0, false, false,
     TFE_DOPEN_SQL},
    {0x04, "dBASE 7", MemoFormat::kNone, false, 0, false, false, TFE_DOPEN_LEVEL7},
    {0x8C, "dBASE 7 with memo", MemoFormat::kNone, false, 0, false, false, TFE_DOPEN_LEVEL7},
};

// Widths of number fields the original programs allowed: dBASE III 19
// with 15 decimals, the others 20 with 18.
constexpr TableFamily kFamilies[] = {
    {TF_TABLE_DB3, "db3", "CNFDLM", 0x03, 0x83, MemoFormat::kDbase3, false, 19, 15},
    {TF_TABLE_DB4, "db4", "CNFDLM", 0x03, 0x8B, MemoFormat::kDbase4, false, 20, 18},
    {TF_TABLE_FOXPRO, "fp", "CNFDLMGP", 0x03, 0xF5, MemoFormat::kFoxPro, false, 20, 18},
    {TF_TABLE_VFP, "vfp", "CNFDLMGPIBYTVQW", 0x30, 0x30, MemoFormat::kFoxPro, true, 20, 18},
};

}  // namespace

const TableFamily *tableFamily(IntT code) {
  for (const TableFamily &f : kFamilies)
    if (f.code == code) return &f;
  return nullptr;
}

const TableVersion *tableVersion(unsigned char byte) {
  for (const TableVersion &v : kVersions)
    if (v.byte == byte) return &v;
  return nullptr;
}

bool hasMemoFile(const TableVersion &version, const unsigned char *header, const SlotT *slot) {
  if (version.memo == MemoFormat::kNone) return false;
  if (!version.memoByFlag || (header[kHdrTableFlags] & kTableFlagMemo) != 0) return true;
  // Some writers leave the flag clear: the memo fields tell.
  for (IntT i = 0; i < slot->nflds; ++i) {
    const FieldType *type = fieldType(slot->fields[i].ftyp);
    if (type != nullptr && type->holds == ValueKind::kBlock) return true;
  }
  return false;
}

}  // namespace tf::table

extern "C" {

const char *TFDVERSIONTYPES(IntT byte) {
  using namespace tf::table;
  const TableVersion *v = byte >= 0 && byte <= 0xFF ? tableVersion(static_cast<unsigned char>(byte))
                                                    : nullptr;
  if (v == nullptr || v->refusal != 0) return nullptr;
  // Visual FoxPro tables also hold their null flags.
  if (v->fieldOffsets) return "CNFDLMGPIBYTVQW0";
  return tableFamily(v->memo == MemoFormat::kFoxPro ? TF_TABLE_FOXPRO : TF_TABLE_DB3)->letters;
}

IntT TFDVERSIONFAMILY(IntT byte) {
  using namespace tf::table;
  const TableVersion *v = byte >= 0 && byte <= 0xFF ? tableVersion(static_cast<unsigned char>(byte))
                                                    : nullptr;
  if (v == nullptr || v->refusal != 0) return -1;
  if (v->fieldOffsets) return TF_TABLE_VFP;
  if (v->memo == MemoFormat::kFoxPro) return TF_TABLE_FOXPRO;
  if (v->memo == MemoFormat::kDbase4) return TF_TABLE_DB4;
  return TF_TABLE_DB3;
}

const char *TFDVERSIONNAME(IntT byte) {
  const tf::table::TableVersion *v = byte >= 0 && byte <= 0xFF
                                         ? tf::table::tableVersion(static_cast<unsigned char>(byte))
                                         : nullptr;
  return v == nullptr ? nullptr : v->name;
}

}  // extern "C"
