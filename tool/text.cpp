// text.cpp - the code-page conversion and CSV of text.h.
#include "tool/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/common.h"

namespace dbftool {
namespace {

std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

Recoder::Recoder(const std::string &from, const std::string &to)
    : cd_(reinterpret_cast<iconv_t>(-1)), identity_(upper(from) == upper(to)) {
  if (identity_) return;
  cd_ = iconv_open(to.c_str(), from.c_str());
  if (cd_ == reinterpret_cast<iconv_t>(-1))
    fail("no conversion from " + from + " to " + to + " is known (`iconv -l` lists the code pages)",
         kExitUsage);
  // Most texts of these files are plain ASCII: when the conversion maps
  // every ASCII byte to itself, such a text needs no iconv at all.
  std::string ascii, back;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  asciiSame_ = convert(ascii, &back) && back == ascii;
}

std::string fieldNameText(const TvarT &field, Recoder &recode) {
  std::string stored = fieldName(field);
  std::string text;
  if (recode.convert(stored, &text)) return text;
  text.clear();
  for (unsigned char c : stored) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      text += esc;
    }
  }
  return text;
}

std::string iconvCodePage(LngT cp) {
  constexpr LngT kUtf8 = 65001, kIsoBase = 28590;
  if (cp == kUtf8) return "UTF-8";
  if (cp > kIsoBase && cp <= kIsoBase + 16) return "ISO-8859-" + std::to_string(cp - kIsoBase);
  return "CP" + std::to_string(cp > 0 ? cp : 437);
}

Recoder::~Recoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

bool Recoder::convert(const std::string &in, std::string *out) {
  if (identity_) {
    *out = in;
    return true;
  }
  if (asciiSame_ &&
      std::all_of(in.begin(), in.end(), [](char c) { return (c & 0x80) == 0 && c != 0; })) {
    *out = in;
    return true;
  }
  out->clear();
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char *src = const_cast<char *>(in.data());
  std::size_t left = in.size();
  char chunk[4096];
  while (left > 0) {
    char *dst = chunk;
    std::size_t room = sizeof chunk;
    std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
    out->append(chunk, static_cast<std::size_t>(dst - chunk));
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    // glibc counts irreversible conversions (a substitute) in rc.
    if (rc != static_cast<std::size_t>(-1) && rc > 0) return false;
  }
  char *dst = chunk;
  std::size_t room = sizeof chunk;
  if (iconv(cd_, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1)) return false;
  out->append(chunk, static_cast<std::size_t>(dst - chunk));
  return true;
}

void csvField(std::string &line, const std::string &value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    line += value;
    return;
  }
  line += '"';
  for (char c : value) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

int CsvReader::get() {
  int c = std::getc(in_);
  if (c == '\n') ++lineNo_;
  return c;
}

bool CsvReader::next(std::vector<std::string> *fields) {
  fields->clear();
  int c = get();
  if (c == EOF) return false;
  start_ = c == '\n' ? lineNo_ - 1 : lineNo_;
  std::string field;
  for (;;) {
    if (c == '"' && field.empty()) {
      long opened = lineNo_;
      for (;;) {
        c = get();
        if (c == EOF) fail(format("line %ld: a quoted field is never closed", opened));
        if (c == '"') {
          c = get();
          if (c != '"') break;
        }
        field += static_cast<char>(c);
      }
      if (c != ',' && c != '\r' && c != '\n' && c != EOF)
        fail(format("line %ld: text after the closing quote of a field", lineNo_));
    }
    if (c == ',') {
      fields->push_back(field);
      field.clear();
      c = get();
      continue;
    }
    if (c == '\r') {
      int d = get();
      if (d == '\n' || d == EOF) {
        c = d;
      } else {
        field += '\r';
        c = d;
        continue;
      }
    }
    if (c == '\n' || c == EOF) {
      fields->push_back(field);
      return true;
    }
    field += static_cast<char>(c);
    c = get();
  }
}

}  // namespace dbftool
