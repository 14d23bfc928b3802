// Native method of vostrel.sys.KelSystem: sets the system clock to a UTC
// instant. The class argument is not used; the result is the platform call's.
#include <jni.h>

#include "system_clock.h"

extern "C" {

JNIEXPORT jint JNICALL Java_vostrel_sys_KelSystem_setSystemClock(JNIEnv*, jclass, jint seconds, jint milliseconds) {
  return sysclock::setSystemClock(static_cast<int32_t>(seconds), static_cast<int32_t>(milliseconds));
}

}  // extern "C"
