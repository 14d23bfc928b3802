// Loads a built JNI library and finds its functions the way the Java VM
// does: on 32-bit Windows by the decorated stdcall name (_Name@bytes), on
// Linux by the plain name.
#pragma once
#include <string>

namespace testsupport {

class NativeLibrary {
 public:
  // name without prefix or suffix, e.g. "ringreader"; found in the lib folder.
  explicit NativeLibrary(const std::string& name);
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The exported JNI function javaName (Java_pkg_Class_method) whose
  // arguments take argBytes on the stack; null when it is not exported so.
  void* jniFunction(const std::string& javaName, int argBytes) const;
  // A plain C export.
  void* symbol(const std::string& name) const;

  template <class F>
  F jni(const std::string& javaName, int argBytes) const {
    return reinterpret_cast<F>(jniFunction(javaName, argBytes));
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The folder of the built libraries (VOSTREL_LIB_DIR at build time).
std::string libDir();
// A fresh temporary folder for one test, removed with what it holds when
// the process exits.
std::string tempDir(const std::string& tag);

}  // namespace testsupport
