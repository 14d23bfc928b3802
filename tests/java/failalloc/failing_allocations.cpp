// Test-only library, preloaded into a child Java VM (LD_PRELOAD): the
// allocations of failing_allocations.cpp, armed and read through
// vostrel.testsupport.FailingAllocations, whose natives are here.
#include <jni.h>

#include "failing_allocations.h"

extern "C" {

JNIEXPORT void JNICALL Java_vostrel_testsupport_FailingAllocations_arm(JNIEnv*, jclass, jint k) { failalloc::arm(k); }

JNIEXPORT jint JNICALL Java_vostrel_testsupport_FailingAllocations_disarm(JNIEnv*, jclass) {
  return static_cast<jint>(failalloc::disarm());
}

}  // extern "C"
