// text_cache.h - the str objects of one text column, shared between the
// rows that hold the same text.  Columns of listings mostly repeat a few
// texts (cities, fees, comments); one str each saves making it again and
// the memory of the copies.  A column whose texts rarely repeat stops
// looking after a first stretch of rows.  Used with the interpreter lock
// held.
#ifndef PYTHON_SRC_TEXT_CACHE_H
#define PYTHON_SRC_TEXT_CACHE_H

#include <Python.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pyfilelib {

class TextCache {
 public:
  TextCache() = default;
  TextCache(const TextCache &) = delete;
  TextCache &operator=(const TextCache &) = delete;
  TextCache(TextCache &&) = default;
  TextCache &operator=(TextCache &&) = default;
  ~TextCache() {
    for (auto &entry : texts_) Py_DECREF(entry.second);
  }

  // A new reference to the str of these stored bytes, made by `make` (a
  // new reference, never null: it throws) when the cache holds none.
  template <class Make>
  PyObject *get(std::string_view stored, Make &&make) {
    if (!looking_) return make(stored);
    ++lookups_;
    if (auto found = texts_.find(stored); found != texts_.end()) {
      ++hits_;
      Py_INCREF(found->second);
      return found->second;
    }
    if (lookups_ >= kTrial && hits_ * 2 < lookups_) looking_ = false;
    PyObject *text = make(stored);
    if (texts_.size() < kMostTexts) {
      Py_INCREF(text);
      texts_.emplace(std::string(stored), text);
    }
    return text;
  }

 private:
  static constexpr std::size_t kMostTexts = 4096;  // distinct texts kept
  static constexpr std::size_t kTrial = 4096;      // rows before giving up on a column
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, PyObject *, Hash, std::equal_to<>> texts_;
  std::size_t lookups_ = 0;
  std::size_t hits_ = 0;
  bool looking_ = true;
};

}  // namespace pyfilelib

#endif  // PYTHON_SRC_TEXT_CACHE_H
