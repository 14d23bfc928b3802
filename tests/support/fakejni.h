// A small stand-in for the Java VM's JNI function table, so the built JNI
// libraries can be loaded and called where no Java VM runs (the Windows build
// under Wine) and in plain unit tests. It implements the functions our
// libraries use; any other JNI call aborts the test with its slot number.
#pragma once
#include <jni.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakejni {

class Vm {
 public:
  Vm();
  ~Vm();  // out of line: Ref is complete only in fakejni.cpp
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  JNIEnv* env() { return &env_; }

  // A peer object with the given int fields (all 0). Its class is itself.
  jobject newObject(const std::vector<std::string>& intFields);
  jint field(jobject obj, const std::string& name) const;
  void setField(jobject obj, const std::string& name, jint value);

  jstring newString(const std::string& modifiedUtf8);
  std::string text(jstring s) const;

  jintArray newIntArray(size_t n);
  jbyteArray newByteArray(const std::vector<jbyte>& bytes);
  std::vector<jint>& ints(jintArray a);
  std::vector<jbyte>& bytes(jbyteArray a);

  // Strings and array elements handed out and not yet given back.
  int outstanding() const { return outstanding_; }
  // Release modes seen, in order.
  const std::vector<jint>& releaseModes() const { return releaseModes_; }

 private:
  friend struct Callbacks;
  struct Ref;
  Ref* ref(jobject o) const;
  template <class T>
  T* add(std::unique_ptr<T> r);

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::deque<std::unique_ptr<Ref>> refs_;
  std::deque<std::string> fieldNames_;
  int outstanding_ = 0;
  int critical_ = 0;  // critical regions open
  std::vector<jint> releaseModes_;
};

}  // namespace fakejni
