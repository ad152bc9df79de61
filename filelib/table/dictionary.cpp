// dictionary.cpp - the field-name dictionary of an open table: 127 hash
// chains of entries that map a field name (in capitals) to its type, width,
// decimals and offset in the record image.  It lives in memory only; the
// table's slot owns it, and the release routine registered here with the
// slot table destroys it with TFDICCLOSE when the slot is given back.
#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/core/core.h"
#include "filelib/table/table.h"

namespace {

constexpr std::size_t kNameMax = 10;

// Capitalises a-z in place; returns false for a null, empty or too long name.
bool capitalise(StrP name) {
  if (name == nullptr || name[0] == '\0') return false;
  return tf::asciiUpperInPlace(name) <= kNameMax;
}

bool valid(const DictT *dict) { return dict != nullptr && dict->mark == TF_DICT_MARK; }

// Destroys the dictionary a slot holds; registered with the slot table by
// the first TFDICINIT, before any slot can hold a dictionary.
void releaseDictionary(SlotT *slot) {
  if (slot->dict == nullptr) return;
  TFDICCLOSE(slot->dict);
  slot->dict = nullptr;
}

}  // namespace

extern "C" {

IntT TFDICHASH(StrP name) {
  WrdT sum = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p)
    sum = static_cast<WrdT>(sum + *p);
  return static_cast<IntT>(sum % TF_DICT_CHAINS);
}

DictT *TFDICINIT(void) {
  static const bool registered = (tf::addSlotRelease(releaseDictionary), true);
  (void)registered;
  auto *dict = static_cast<DictT *>(ALLOCN(sizeof(DictT)));
  if (dict == nullptr) return tf::failNull<DictT>(TFE_DICINIT_NOMEM);
  dict->mark = TF_DICT_MARK;
  for (auto &head : dict->chain) head = nullptr;
  return dict;
}

DictEntT *TFDICFND(DictT *dict, StrP name) {
  if (!valid(dict)) return tf::failNull<DictEntT>(TFE_DICFND_DICT);
  if (name == nullptr || name[0] == '\0') return tf::failNull<DictEntT>(TFE_DICFND_NAME);
  if (!capitalise(name)) return nullptr;  // longer than any stored name
  for (DictEntT *e = dict->chain[TFDICHASH(name)]; e != nullptr; e = e->link)
    if (tf::asciiEqualIgnoringCase(e->fnam, name)) return e;
  return nullptr;
}

IntT TFDICDEL(DictT *dict, StrP name) {
  if (!valid(dict)) return tf::fail(TFE_DICDEL_DICT);
  if (name == nullptr || name[0] == '\0') return tf::fail(TFE_DICDEL_NAME);
  if (!capitalise(name)) return 0;  // longer than any stored name
  DictEntT **link = &dict->chain[TFDICHASH(name)];
  while (*link != nullptr) {
    DictEntT *e = *link;
    if (tf::asciiEqualIgnoringCase(e->fnam, name)) {
      *link = e->link;
      FREEN(e);
    } else {
      link = &e->link;
    }
  }
  return 0;
}

StrP TFDICADD(DictT *dict, StrP name, IntT type, IntT width, IntT decimals, IntT position) {
  if (!valid(dict)) return tf::failNull<char>(TFE_DICADD_DICT);
  if (!capitalise(name)) return tf::failNull<char>(TFE_DICADD_NAME);
  if (TFDICFND(dict, name) != nullptr && TFDICDEL(dict, name) != 0) return nullptr;
  auto *e = static_cast<DictEntT *>(ALLOCN(sizeof(DictEntT)));
  if (e == nullptr) return tf::failNull<char>(TFE_DICADD_NOMEM);
  IntT chain = TFDICHASH(name);
  e->link = dict->chain[chain];
  dict->chain[chain] = e;
  e->ftyp = type;
  e->flen = width;
  e->fdec = decimals;
  e->fpos = position;
  std::strcpy(e->fnam, name);
  return e->fnam;
}

IntT TFDICCLOSE(DictT *dict) {
  if (!valid(dict)) return tf::fail(TFE_DICCLOSE_DICT);
  for (auto &head : dict->chain) {
    while (head != nullptr) {
      DictEntT *next = head->link;
      FREEN(head);
      head = next;
    }
  }
  dict->mark = 0;
  FREEN(dict);
  return 0;
}

}  // extern "C"
