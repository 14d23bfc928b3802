#include "fakejni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fakejni {

struct Vm::Ref {
  enum Kind { Object, String, IntArray, ByteArray } kind;
  explicit Ref(Kind k) : kind(k) {}
  std::map<std::string, jint> fields;
  std::string text;
  std::vector<jint> ints;
  std::vector<jbyte> bytes;
};

namespace {
Vm* vmOf(JNIEnv* env) { return static_cast<Vm*>(env->functions->reserved0); }
}  // namespace

// The JNI entry points; each finds its Vm through the env it is called with.
struct Callbacks {
  static Vm::Ref* r(JNIEnv* env, jobject o) {
    if (vmOf(env)->critical_ > 0) {
      std::fprintf(stderr, "fakejni: JNI call inside a critical region\n");
      std::abort();
    }
    return vmOf(env)->ref(o);
  }

  static jclass JNICALL GetObjectClass(JNIEnv*, jobject obj) { return static_cast<jclass>(obj); }
  static void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
  static jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }

  static jfieldID JNICALL GetFieldID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    Vm::Ref* c = r(env, cls);
    if (c == nullptr || std::strcmp(sig, "I") != 0 || c->fields.count(name) == 0) return nullptr;
    auto& names = vmOf(env)->fieldNames_;
    for (auto& n : names)
      if (n == name) return reinterpret_cast<jfieldID>(&n);
    names.emplace_back(name);
    return reinterpret_cast<jfieldID>(&names.back());
  }
  static const std::string& nameOf(jfieldID id) { return *reinterpret_cast<const std::string*>(id); }
  static jint JNICALL GetIntField(JNIEnv* env, jobject obj, jfieldID id) { return r(env, obj)->fields.at(nameOf(id)); }
  static void JNICALL SetIntField(JNIEnv* env, jobject obj, jfieldID id, jint v) {
    r(env, obj)->fields.at(nameOf(id)) = v;
  }

  static jstring JNICALL NewStringUTF(JNIEnv* env, const char* utf) { return vmOf(env)->newString(utf); }
  static jsize JNICALL GetStringUTFLength(JNIEnv* env, jstring s) { return static_cast<jsize>(r(env, s)->text.size()); }
  static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring s, jboolean* isCopy) {
    if (isCopy) *isCopy = JNI_TRUE;
    const std::string& t = r(env, s)->text;
    char* copy = static_cast<char*>(std::malloc(t.size() + 1));
    std::memcpy(copy, t.c_str(), t.size() + 1);
    ++vmOf(env)->outstanding_;
    return copy;
  }
  static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring, const char* chars) {
    std::free(const_cast<char*>(chars));
    --vmOf(env)->outstanding_;
  }

  static jsize JNICALL GetArrayLength(JNIEnv* env, jarray a) {
    Vm::Ref* x = r(env, a);
    return static_cast<jsize>(x->kind == Vm::Ref::IntArray ? x->ints.size() : x->bytes.size());
  }
  static jintArray JNICALL NewIntArray(JNIEnv* env, jsize n) {
    return n < 0 ? nullptr : vmOf(env)->newIntArray(static_cast<size_t>(n));
  }
  static jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize n) {
    return n < 0 ? nullptr : vmOf(env)->newByteArray(std::vector<jbyte>(static_cast<size_t>(n)));
  }

  // Elements are handed out as copies, so a missing copy-back shows.
  template <class T>
  static T* pin(JNIEnv* env, const std::vector<T>& v, jboolean* isCopy) {
    if (isCopy) *isCopy = JNI_TRUE;
    T* copy = static_cast<T*>(std::malloc(v.size() * sizeof(T) + 1));
    if (!v.empty()) std::memcpy(copy, v.data(), v.size() * sizeof(T));
    ++vmOf(env)->outstanding_;
    return copy;
  }
  template <class T>
  static void unpin(JNIEnv* env, std::vector<T>& v, T* elems, jint mode) {
    if (mode != JNI_ABORT && !v.empty()) std::memcpy(v.data(), elems, v.size() * sizeof(T));
    if (mode != JNI_COMMIT) {
      std::free(elems);
      --vmOf(env)->outstanding_;
    }
    vmOf(env)->releaseModes_.push_back(mode);
  }
  static jint* JNICALL GetIntArrayElements(JNIEnv* env, jintArray a, jboolean* isCopy) {
    return pin(env, r(env, a)->ints, isCopy);
  }
  static void JNICALL ReleaseIntArrayElements(JNIEnv* env, jintArray a, jint* e, jint mode) {
    unpin(env, r(env, a)->ints, e, mode);
  }
  static jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray a, jboolean* isCopy) {
    return pin(env, r(env, a)->bytes, isCopy);
  }
  static void JNICALL ReleaseByteArrayElements(JNIEnv* env, jbyteArray a, jbyte* e, jint mode) {
    unpin(env, r(env, a)->bytes, e, mode);
  }
  // A copy of exactly the array's size (so a write past it shows under a
  // sanitizer), and no other JNI call until it is released.
  static void* JNICALL GetPrimitiveArrayCritical(JNIEnv* env, jarray a, jboolean* isCopy) {
    Vm::Ref* x = r(env, a);
    ++vmOf(env)->critical_;
    if (isCopy) *isCopy = JNI_TRUE;
    const size_t size = x->kind == Vm::Ref::IntArray ? x->ints.size() * sizeof(jint) : x->bytes.size();
    void* copy = std::malloc(size == 0 ? 1 : size);
    if (size)
      std::memcpy(copy, x->kind == Vm::Ref::IntArray ? static_cast<void*>(x->ints.data()) : x->bytes.data(), size);
    ++vmOf(env)->outstanding_;
    return copy;
  }
  static void JNICALL ReleasePrimitiveArrayCritical(JNIEnv* env, jarray a, void* elems, jint mode) {
    --vmOf(env)->critical_;
    Vm::Ref* x = r(env, a);
    if (x->kind == Vm::Ref::IntArray) {
      unpin(env, x->ints, static_cast<jint*>(elems), mode);
    } else {
      unpin(env, x->bytes, static_cast<jbyte*>(elems), mode);
    }
  }
  static void JNICALL SetIntArrayRegion(JNIEnv* env, jintArray a, jsize start, jsize len, const jint* buf) {
    auto& v = r(env, a)->ints;
    if (start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > v.size()) {
      std::fprintf(stderr, "fakejni: SetIntArrayRegion out of bounds\n");
      std::abort();
    }
    if (len) std::memcpy(v.data() + start, buf, static_cast<size_t>(len) * sizeof(jint));
  }
};

namespace {
// Any JNI function the table does not implement lands here.
void JNICALL unexpectedCall() {
  std::fprintf(stderr, "fakejni: unexpected JNI call\n");
  std::abort();
}
}  // namespace

Vm::Vm() {
  void(JNICALL * trap)() = &unexpectedCall;
  auto* slots = reinterpret_cast<unsigned char*>(&table_);
  for (size_t off = 4 * sizeof(void*); off + sizeof trap <= sizeof table_; off += sizeof trap)
    std::memcpy(slots + off, &trap, sizeof trap);
  table_.GetObjectClass = &Callbacks::GetObjectClass;
  table_.DeleteLocalRef = &Callbacks::DeleteLocalRef;
  table_.ExceptionCheck = &Callbacks::ExceptionCheck;
  table_.GetFieldID = &Callbacks::GetFieldID;
  table_.GetIntField = &Callbacks::GetIntField;
  table_.SetIntField = &Callbacks::SetIntField;
  table_.NewStringUTF = &Callbacks::NewStringUTF;
  table_.GetStringUTFLength = &Callbacks::GetStringUTFLength;
  table_.GetStringUTFChars = &Callbacks::GetStringUTFChars;
  table_.ReleaseStringUTFChars = &Callbacks::ReleaseStringUTFChars;
  table_.GetArrayLength = &Callbacks::GetArrayLength;
  table_.NewIntArray = &Callbacks::NewIntArray;
  table_.NewByteArray = &Callbacks::NewByteArray;
  table_.GetIntArrayElements = &Callbacks::GetIntArrayElements;
  table_.ReleaseIntArrayElements = &Callbacks::ReleaseIntArrayElements;
  table_.GetByteArrayElements = &Callbacks::GetByteArrayElements;
  table_.ReleaseByteArrayElements = &Callbacks::ReleaseByteArrayElements;
  table_.SetIntArrayRegion = &Callbacks::SetIntArrayRegion;
  table_.GetPrimitiveArrayCritical = &Callbacks::GetPrimitiveArrayCritical;
  table_.ReleasePrimitiveArrayCritical = &Callbacks::ReleasePrimitiveArrayCritical;
  // The first reserved slot of the table points back to this Vm.
  table_.reserved0 = this;
  env_.functions = &table_;
}

Vm::~Vm() = default;

Vm::Ref* Vm::ref(jobject o) const { return reinterpret_cast<Ref*>(o); }

template <class T>
T* Vm::add(std::unique_ptr<T> r) {
  refs_.push_back(std::move(r));
  return refs_.back().get();
}

jobject Vm::newObject(const std::vector<std::string>& intFields) {
  auto r = std::make_unique<Ref>(Ref::Object);
  for (const auto& f : intFields) r->fields[f] = 0;
  return reinterpret_cast<jobject>(add(std::move(r)));
}
jint Vm::field(jobject obj, const std::string& name) const { return ref(obj)->fields.at(name); }
void Vm::setField(jobject obj, const std::string& name, jint value) { ref(obj)->fields.at(name) = value; }

jstring Vm::newString(const std::string& s) {
  auto r = std::make_unique<Ref>(Ref::String);
  r->text = s;
  return reinterpret_cast<jstring>(add(std::move(r)));
}
std::string Vm::text(jstring s) const { return ref(s)->text; }

jintArray Vm::newIntArray(size_t n) {
  auto r = std::make_unique<Ref>(Ref::IntArray);
  r->ints.assign(n, 0);
  return reinterpret_cast<jintArray>(add(std::move(r)));
}
jbyteArray Vm::newByteArray(const std::vector<jbyte>& bytes) {
  auto r = std::make_unique<Ref>(Ref::ByteArray);
  r->bytes = bytes;
  return reinterpret_cast<jbyteArray>(add(std::move(r)));
}
std::vector<jint>& Vm::ints(jintArray a) { return ref(a)->ints; }
std::vector<jbyte>& Vm::bytes(jbyteArray a) { return ref(a)->bytes; }

}  // namespace fakejni
