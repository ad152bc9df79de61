// codepage.cpp - where a table records the code page of its text: the
// language-driver byte of the header (offset 29, layout in table.h) and a
// .cpg file of the same name beside it, which takes precedence.  TFDCODEPAGE
// and TFDCPINFO read them; CodePageRecord writes them for TFDCREATE.  The
// conversion of text itself is the foundation's (core/codepage.h).
#include <cerrno>
#include <cstring>

#include "filelib/core/codepage.h"
#include "filelib/core/names.h"
#include "filelib/table/table.h"

namespace {

using namespace tf::table;

struct DriverRow {
  BytT driver;
  LngT codepage;
};

// Language-driver bytes and the code pages they name.
constexpr DriverRow kDrivers[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x08, 865},   {0x09, 437},
    {0x0A, 850},  {0x0B, 437},  {0x0D, 437},  {0x0E, 850},   {0x0F, 437},   {0x10, 850},
    {0x11, 437},  {0x12, 850},  {0x13, 932},  {0x14, 850},   {0x15, 437},   {0x16, 850},
    {0x17, 865},  {0x18, 437},  {0x19, 437},  {0x1A, 850},   {0x1B, 437},   {0x1C, 863},
    {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},   {0x24, 860},   {0x25, 850},
    {0x26, 866},  {0x37, 850},  {0x40, 852},  {0x4D, 936},   {0x4E, 949},   {0x4F, 950},
    {0x50, 874},  {0x57, 1252}, {0x58, 1252}, {0x59, 1252},  {0x64, 852},   {0x65, 866},
    {0x66, 865},  {0x67, 861},  {0x6A, 737},  {0x6B, 857},   {0x6C, 863},   {0x78, 950},
    {0x79, 949},  {0x7A, 936},  {0x7B, 932},  {0x7C, 874},   {0x7D, 1255},  {0x7E, 1256},
    {0x86, 737},  {0x87, 852},  {0x88, 857},  {0x96, 10007}, {0x97, 10029}, {0x98, 10006},
    {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253},  {0xCC, 1257},
};

// The byte written for each code page that has one: of the bytes that name
// it, the one that other readers of these files understand too (for 863
// and 857 not the later bytes 0x6C and 0x88, for 1257 none, so that its
// tables get a .cpg file).
constexpr DriverRow kWritten[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x66, 865},
    {0x64, 852},  {0x65, 866},  {0x67, 861},  {0x6A, 737},   {0x6B, 857},
    {0x1C, 863},  {0x24, 860},  {0x13, 932},  {0x7A, 936},   {0x79, 949},
    {0x78, 950},  {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256},  {0xC8, 1250},
    {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253}, {0x96, 10007}, {0x97, 10029},
};

BytT writtenDriver(LngT codepage) {
  for (const DriverRow &r : kWritten)
    if (r.codepage == codepage) return r.driver;
  return 0;
}

// The .cpg file beside table `path`: the extension in the case of the
// table's own ("T.DBF" gives "T.CPG", "t.dbf" "t.cpg").
bool cpgPath(const char *path, char *out) {
  const char *dot = std::strrchr(path, '.');
  bool upper = dot != nullptr && dot[1] >= 'A' && dot[1] <= 'Z';
  return tf::applyExtension(path, upper ? "CPG" : "cpg", out);
}

// Opens `name` for reading whatever TfFileMode says; errno kept.
HdlT openReadOnly(const char *name) {
  WrdT mode = TfFileMode;
  TfFileMode = TF_MODE_RDONLY | TF_MODE_BINARY;
  HdlT h = TFLOPEN(const_cast<StrP>(name));
  int cause = errno;
  TfFileMode = mode;
  errno = cause;
  return h;
}

// Reads the .cpg file of table `path` into `text` (blanks around it cut):
// 1 when there is one, 0 when there is none, -1 when it cannot be read.
int readCpg(const char *path, char *text) {
  text[0] = '\0';
  char name[TF_NAME_MAX];
  if (!cpgPath(path, name)) return 0;
  HdlT h = openReadOnly(name);
  if (h < 0) return errno == ENOENT ? 0 : -1;
  char buf[TF_CPG_TEXT + 1];
  LngT got = TFLREAD(h, 0, buf, TF_CPG_TEXT + 1);
  TFLCLOSE(h);
  if (got < 0) return -1;
  std::size_t n = static_cast<std::size_t>(got);
  std::size_t from = 0;
  while (from < n && (buf[from] == ' ' || buf[from] == '\t')) ++from;
  while (n > from && (buf[n - 1] == ' ' || buf[n - 1] == '\t' || buf[n - 1] == '\r' ||
                      buf[n - 1] == '\n' || buf[n - 1] == '\0'))
    --n;
  // A text longer than any code page's name is kept cut; it names none.
  if (n - from > TF_CPG_TEXT - 1) n = from + TF_CPG_TEXT - 1;
  std::memcpy(text, buf + from, n - from);
  text[n - from] = '\0';
  // A NUL inside would cut the text short into another name.
  for (std::size_t i = 0; i < n - from; ++i)
    if (text[i] == '\0') text[i] = '?';
  return 1;
}

// What table file `table` (open as `h`) declares: byte 29 and the .cpg
// file beside its name.
LngT declared(HdlT h, const char *table, TfCodePageT *info) {
  *info = TfCodePageT{};
  BytT driver = 0;
  if (TFLREAD(h, static_cast<PosT>(kHdrLangDriver), &driver, 1) != 1)
    return tf::fail(TFE_DCODEPAGE_READ);
  info->driver = driver;
  info->driverpage = TFCPOFDRIVER(driver);
  int cpg = readCpg(table, info->cpg);
  if (cpg < 0) return tf::fail(TFE_DCODEPAGE_READ);
  if (cpg > 0) {
    info->source = TF_CP_CPG;
    int cp = tf::codepage::fromName(info->cpg);
    if (cp == 0) return tf::fail(TFE_DCODEPAGE_CPG);
    info->codepage = static_cast<LngT>(cp);
  } else if (info->driverpage != 0) {
    info->source = TF_CP_DRIVER;
    info->codepage = info->driverpage;
  }
  return info->codepage;
}

}  // namespace

extern "C" {

LngT TFCPOFDRIVER(BytT driver) {
  for (const DriverRow &r : kDrivers)
    if (r.driver == driver) return r.codepage;
  return 0;
}

LngT TFDCPINFO(HdlDbf handle, TfCodePageT *info) {
  SlotT *slot = tf::slotOf(handle, TF_KIND_TABLE);
  if (slot == nullptr || info == nullptr) return tf::fail(TFE_DCODEPAGE_HANDLE);
  return declared(slot->oshandle, slot->name, info);
}

LngT TFDCPINSPECT(StrP name, TfCodePageT *info) {
  if (name == nullptr || info == nullptr) return tf::fail(TFE_DCODEPAGE_HANDLE);
  *info = TfCodePageT{};
  StrP fixed = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (fixed == nullptr) return tf::fail(TFE_DCODEPAGE_READ);
  char path[TF_NAME_MAX];
  std::memcpy(path, fixed, std::strlen(fixed) + 1);
  HdlT h = openReadOnly(path);
  if (h < 0) return tf::fail(TFE_DCODEPAGE_READ);
  char opened[TF_NAME_MAX];
  std::strncpy(opened, tf::lastOpenedName(), sizeof opened - 1);
  opened[sizeof opened - 1] = '\0';
  LngT cp = declared(h, opened, info);
  int code = TfErr;
  TFLCLOSE(h);
  TfErr = code;
  return cp;
}

LngT TFDCODEPAGE(HdlDbf handle) {
  TfCodePageT info;
  return TFDCPINFO(handle, &info);
}

}  // extern "C"

namespace tf::table {

int CodePageRecord::prepare(const char *path) {
  driver_ = TfLangDriver;
  if (TfLangDriver != 0 || TfCodePage == 0) return 0;
  if (TfCodePage < 0 || tf::codepage::Converter::of(TfCodePage) == nullptr)
    return tf::fail(TFE_DCREATE_CODEPAGE);
  driver_ = writtenDriver(TfCodePage);
  char existing[TF_CPG_TEXT];
  int found = readCpg(path, existing);
  if (found < 0) return tf::fail(TFE_DCREATE_CPG);
  // A .cpg left beside the name would take precedence over what the new
  // table records: one that names the same code page may stay.
  if (found > 0)
    return tf::codepage::fromName(existing) == TfCodePage ? 0 : tf::fail(TFE_DCREATE_CPG);
  if (driver_ != 0) return 0;
  std::string text;
  if (!cpgPath(path, cpg_) || !tf::codepage::cpgName(TfCodePage, &text))
    return tf::fail(TFE_DCREATE_CPG);
  HdlT h = TFLCREATENEW(cpg_);
  if (h < 0) return tf::fail(TFE_DCREATE_CPG);
  made_ = true;
  bool written = TFLWRITE(h, 0, text.data(), static_cast<LenT>(text.size())) ==
                 static_cast<LngT>(text.size());
  if (TFLCLOSE(h) != 0 || !written) return tf::fail(TFE_DCREATE_CPG);
  return 0;
}

CodePageRecord::~CodePageRecord() {
  if (made_) TFLDELETE(cpg_);
}

}  // namespace tf::table
