// names.cpp - file names: applying the default extension (TFLFIXF) and
// finding the file a name denotes on a file system that distinguishes case.
//
// Databases of this kind were made on systems whose names ignore case, so a
// table asked for as "dialbook.DBF" may be stored as "dialbook.dbf" or
// "DIALBOOK.DBF".  A name that does not exist as written resolves to the one
// entry of its directory that equals it ignoring ASCII case; none, or more
// than one, resolves to nothing.
#include <dirent.h>
#include <errno.h>

#include <cstring>
#include <string>
#include <vector>

#include "filelib/core/core.h"
#include "filelib/core/names.h"
#include "filelib/core/seam.h"

namespace {

char fixedName[TF_NAME_MAX];
char foundName[4096];

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool equalIgnoringAsciiCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Whether a file of exactly this name exists (or cannot be examined).
bool nameExists(const char *name) {
  struct stat st;
  if (tf::seam::shouldFail(tf::seam::kStat)) {
    errno = EIO;
    return false;
  }
  return tf::seam::sys.stat(name, &st) == 0 || errno != ENOENT;
}

}  // namespace

namespace tf {

int forEachCaseTwin(const char *name, void (*visit)(const char *path, void *context),
                    void *context) {
  const char *slash = std::strrchr(name, '/');
  std::string dir = slash == nullptr ? std::string(".")
                                     : std::string(name, slash - name + 1);
  const char *base = slash == nullptr ? name : slash + 1;
  if (*base == '\0') return -1;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  // Collected first, so that a visitor may remove what it is given.
  std::vector<std::string> twins;
  while (dirent *e = readdir(d))
    if (equalIgnoringAsciiCase(e->d_name, base))
      twins.push_back(slash == nullptr ? e->d_name : dir + e->d_name);
  closedir(d);
  for (const std::string &t : twins) visit(t.c_str(), context);
  return static_cast<int>(twins.size());
}

const char *resolveName(const char *name) {
  if (name == nullptr || std::strlen(name) >= sizeof foundName) return nullptr;
  if (nameExists(name)) {
    std::strcpy(foundName, name);
    return foundName;
  }
  std::string match;
  int matches = forEachCaseTwin(
      name, [](const char *path, void *context) { *static_cast<std::string *>(context) = path; },
      &match);
  if (matches != 1 || match.size() >= sizeof foundName) return nullptr;
  std::strcpy(foundName, match.c_str());
  return foundName;
}

bool applyExtension(const char *name, const char *ext, char *out) {
  std::size_t len = std::strlen(name);
  if (len > TF_NAME_MAX - 1) return false;
  char buf[TF_NAME_MAX];
  std::memcpy(buf, name, len + 1);

  // Pass over a leading run of dots and separators (a relative prefix such
  // as "..\" or "../"); a name made only of them is taken from its start.
  std::size_t start = 0;
  while (start < len && (buf[start] == '.' || isSeparator(buf[start]))) ++start;
  if (start == len) start = 0;

  // Only a dot in the last path component starts an extension.
  std::size_t component = start;
  for (std::size_t i = start; i < len; ++i)
    if (isSeparator(buf[i])) component = i + 1;
  std::size_t keep = len;
  for (std::size_t i = component; i < len; ++i)
    if (buf[i] == '.') keep = i;

  std::size_t extLen = ext == nullptr ? 0 : std::strlen(ext);
  if (keep + 1 + extLen > TF_NAME_MAX - 1) return false;
  buf[keep] = '.';
  if (extLen > 0) std::memcpy(buf + keep + 1, ext, extLen);
  buf[keep + 1 + extLen] = '\0';
  std::memcpy(out, buf, keep + 2 + extLen);
  return true;
}

}  // namespace tf

extern "C" {

StrP TFLFINDNAME(StrP name) { return const_cast<StrP>(tf::resolveName(name)); }

StrP TFLFIXF(StrP name, StrP ext) {
  if (name == nullptr || std::strlen(name) > TF_NAME_MAX - 1) return nullptr;
  if (TfForceExts == 0) {
    std::strcpy(fixedName, name);
    return fixedName;
  }
  return tf::applyExtension(name, ext, fixedName) ? fixedName : nullptr;
}

}  // extern "C"
