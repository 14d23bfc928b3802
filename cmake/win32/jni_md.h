/* Machine-dependent JNI types for 32-bit Windows, as the Windows JDK defines
 * them (jint is a long there: same size as on Linux, other printf format).
 * JNIEXPORT is empty on purpose: the libraries' exports come from a generated
 * module-definition file that gives them the decorated stdcall names. */
#ifndef VOSTREL_WIN32_JNI_MD_H
#define VOSTREL_WIN32_JNI_MD_H
#define JNIEXPORT
#define JNIIMPORT
#define JNICALL __stdcall
typedef long jint;
typedef long long jlong;
typedef signed char jbyte;
#endif
