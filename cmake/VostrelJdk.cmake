# The 32-bit JDK: its jni.h for both targets, its java and javac for the JVM
# tests and the jar. Found among /usr/lib/jvm/*-i386 (the newest with a
# javac; VOSTREL_JVM_ROOT names another folder than /usr/lib/jvm) unless
# VOSTREL_JDK_HOME is given.
if(NOT VOSTREL_JDK_HOME)
  if(NOT VOSTREL_JVM_ROOT)
    set(VOSTREL_JVM_ROOT /usr/lib/jvm)
  endif()
  file(GLOB _jdk_candidates LIST_DIRECTORIES true ${VOSTREL_JVM_ROOT}/*-i386)
  list(SORT _jdk_candidates COMPARE NATURAL ORDER DESCENDING)
  foreach(_jdk IN LISTS _jdk_candidates)
    if(EXISTS ${_jdk}/bin/javac)
      file(REAL_PATH ${_jdk} _jdk)
      set(VOSTREL_JDK_HOME ${_jdk} CACHE PATH "The 32-bit JDK")
      break()
    endif()
  endforeach()
  if(NOT VOSTREL_JDK_HOME)
    message(FATAL_ERROR "No 32-bit JDK (${VOSTREL_JVM_ROOT}/*-i386 with bin/javac): run scripts/setup.sh, "
                        "or give its folder as -DVOSTREL_JDK_HOME=...")
  endif()
endif()
set(VOSTREL_JAVA ${VOSTREL_JDK_HOME}/bin/java)
set(VOSTREL_JAVAC ${VOSTREL_JDK_HOME}/bin/javac)
set(VOSTREL_JAR ${VOSTREL_JDK_HOME}/bin/jar)
