// error.cpp - how the C++ layer meets the C routines: filelib::Error built
// from a TfErr code, the list of failures that destructors could not throw,
// and the guard that holds the C settings this layer needs during a call.
#include <mutex>
#include <string>

#include "filelib/cpp/layer.h"

namespace filelib {

namespace {

std::string message(int code, const std::filesystem::path &file, const std::string &what) {
  std::string text = file.empty() ? std::string() : file.string() + ": ";
  text += what;
  text += " (error " + std::to_string(code) + ": " + TFERRTEXT(code) + ")";
  return text;
}

// Destructors record here what they could not throw.  Destructors may run
// on any thread that ends an object's life, so the list has a lock of its
// own even though the library itself is used from one thread at a time.
std::mutex failuresLock;
std::vector<Error> failures;

}  // namespace

Error::Error(int code, std::filesystem::path file, const std::string &what)
    : std::runtime_error(message(code, file, what)), code_(code), file_(std::move(file)) {}

std::vector<Error> close_failures() {
  std::lock_guard<std::mutex> hold(failuresLock);
  std::vector<Error> out;
  out.swap(failures);
  return out;
}

namespace detail {

void recordCloseFailure(Error error) {
  std::lock_guard<std::mutex> hold(failuresLock);
  failures.push_back(std::move(error));
}

Settings::Settings() : bufs_(TfForceBufs), exts_(TfForceExts), indexType_(TfIndexType) {
  TfForceBufs = 0;
}

Settings::Settings(const std::filesystem::path &name) : Settings() {
  TfForceExts = name.has_extension() ? 0 : 1;
}

Settings::Settings(const std::filesystem::path &name, BytT indexType) : Settings(name) {
  TfIndexType = indexType;
}

Settings::~Settings() {
  TfForceBufs = bufs_;
  TfForceExts = exts_;
  TfIndexType = indexType_;
}

void fail(const std::filesystem::path &file, std::string_view what) {
  throw Error(TfErr, file, std::string(what));
}

void failWith(int code, const std::filesystem::path &file, std::string_view what) {
  TfErr = code;
  throw Error(code, file, std::string(what));
}

std::uint64_t nextToken() {
  static std::uint64_t last = 0;
  return ++last;
}

}  // namespace detail
}  // namespace filelib
