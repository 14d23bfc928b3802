// The C interface's boundary: no exception leaves the library. An
// allocation that fails where the store does not expect it ends the call
// with RS_NO_MEMORY; anything else thrown (a lock the system refused) with
// RS_IO_ERROR.
#pragma once
#include <new>

#include "ringstore.h"

namespace ringstore {

template <class Call>
RsStatus noThrow(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  } catch (...) {
    return RS_IO_ERROR;
  }
}

}  // namespace ringstore
