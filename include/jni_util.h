// Thin, safe JNI glue shared by the three libraries: native handle fields and
// RAII guards for strings and pinned arrays, so that every exit path hands
// what it took back to the Java VM.
#pragma once
#include <jni.h>

#include <cstdint>
#include <type_traits>

#include "address32.h"

namespace jniutil {

// Every native method runs behind this boundary: a C++ exception reaching a
// JNI frame aborts the Java VM, and a 32-bit VM can run out of native address
// space (std::bad_alloc) anywhere. A call cut short by any exception returns
// `failure`, the value its method already reports a failure with; the guards
// of the call have handed back what they took. No Java exception is raised.
template <class Call, class Result = std::invoke_result_t<Call&>>
Result noThrow(typename std::common_type<Result>::type failure, Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return failure;
  }
}
// The same for a method with no result, whose failure is doing nothing more.
template <class Call>
void noThrow(Call call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

// An address as a Java int and back. Addresses above 2^31 are negative as
// Java ints; they go through uint32_t so nothing sign-extends.
inline jint toJint(const void* p) { return static_cast<jint>(address32::of(p)); }
template <class T = void>
inline T* fromJint(jint v) {
  return address32::as<T*>(static_cast<uint32_t>(v));
}

// The int field `name` (signature "I") of obj, looked up through the object's
// class on every call; field IDs are never cached. Null when there is none.
inline jfieldID intField(JNIEnv* env, jobject obj, const char* name) {
  if (obj == nullptr) return nullptr;
  jclass cls = env->GetObjectClass(obj);
  if (cls == nullptr) return nullptr;
  return env->GetFieldID(cls, name, "I");
}

// One lookup of a native handle field, usable for reading and writing.
class HandleField {
 public:
  HandleField(JNIEnv* env, jobject obj, const char* name) : env_(env), obj_(obj), id_(intField(env, obj, name)) {}
  jint value() const { return id_ ? env_->GetIntField(obj_, id_) : 0; }
  template <class T = void>
  T* address() const {
    return fromJint<T>(value());
  }
  void set(jint v) const {
    if (id_) env_->SetIntField(obj_, id_, v);
  }
  void setAddress(const void* p) const { set(toJint(p)); }

 private:
  JNIEnv* env_;
  jobject obj_;
  jfieldID id_;
};

template <class T = void>
inline T* getHandle(JNIEnv* env, jobject obj, const char* name = "handle") {
  return HandleField(env, obj, name).address<T>();
}
inline void setHandle(JNIEnv* env, jobject obj, const void* p, const char* name = "handle") {
  HandleField(env, obj, name).setAddress(p);
}

// Modified UTF-8 bytes of a Java string; empty guard for a null string.
class UtfChars {
 public:
  UtfChars(JNIEnv* env, jstring s) : env_(env), s_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~UtfChars() {
    if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
  }
  UtfChars(const UtfChars&) = delete;
  UtfChars& operator=(const UtfChars&) = delete;
  const char* get() const { return chars_; }
  explicit operator bool() const { return chars_ != nullptr; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_;
};

// Pinned elements of a primitive array, released with mode 0 (copy back and
// free). Empty guard for a null array.
template <class Elem, class Array, Elem* (JNIEnv::*Get)(Array, jboolean*), void (JNIEnv::*Release)(Array, Elem*, jint)>
class PinnedArray {
 public:
  PinnedArray(JNIEnv* env, Array a) : env_(env), a_(a), elems_(a ? (env->*Get)(a, nullptr) : nullptr) {}
  ~PinnedArray() {
    if (elems_) (env_->*Release)(a_, elems_, 0);
  }
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;
  Elem* get() const { return elems_; }
  explicit operator bool() const { return elems_ != nullptr; }
  jsize length() const { return a_ ? env_->GetArrayLength(a_) : 0; }

 private:
  JNIEnv* env_;
  Array a_;
  Elem* elems_;
};

using PinnedBytes = PinnedArray<jbyte, jbyteArray, &JNIEnv::GetByteArrayElements, &JNIEnv::ReleaseByteArrayElements>;

// The elements of a primitive array in a critical region (JNI
// GetPrimitiveArrayCritical): no other JNI call and no blocking may happen
// until the guard is gone, which releases them with mode 0 (copy back and
// free). Empty guard when the VM gives none.
class CriticalElements {
 public:
  CriticalElements(JNIEnv* env, jarray a) : env_(env), a_(a), elems_(env->GetPrimitiveArrayCritical(a, nullptr)) {}
  ~CriticalElements() {
    if (elems_) env_->ReleasePrimitiveArrayCritical(a_, elems_, 0);
  }
  CriticalElements(const CriticalElements&) = delete;
  CriticalElements& operator=(const CriticalElements&) = delete;
  template <class T>
  T* as() const {
    return static_cast<T*>(elems_);
  }
  explicit operator bool() const { return elems_ != nullptr; }

 private:
  JNIEnv* env_;
  jarray a_;
  void* elems_;
};

// Zero extension of unsigned native values for Java.
inline jlong u32ToJlong(uint32_t v) { return static_cast<jlong>(v); }
inline jint u16ToJint(uint16_t v) { return static_cast<jint>(v); }
// The low 32 bits of a Java long.
inline uint32_t low32(jlong v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

}  // namespace jniutil
