// Little-endian loads and stores at byte offsets. Fixed layouts are read and
// written through these, never by casting (possibly unaligned) pointers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace le {

// On a little-endian host (every target here) a copy of the bytes is the
// load or store, and compiles to one instruction; the byte-wise form is not
// always merged into one by the compiler.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool kHostIsLittleEndian = true;
#else
inline constexpr bool kHostIsLittleEndian = false;
#endif

template <class T>
inline T load(const void* src) {
  static_assert(std::is_arithmetic_v<T>, "scalar fields only");
  T value;
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(&value, src, sizeof value);
  } else {
    using U = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    const auto* p = static_cast<const uint8_t*>(src);
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
}

template <class T>
inline void store(void* dst, T value) {
  static_assert(std::is_arithmetic_v<T>, "scalar fields only");
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(dst, &value, sizeof value);
  } else {
    using U = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U bits;
    std::memcpy(&bits, &value, sizeof bits);
    auto* p = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

}  // namespace le

// A field of a packed layout struct: its type and offset come from the one
// declaration of the layout. Usage: LE_GET(buf, XBlockHeader, dStartTime).
#define LE_GET(buf, Layout, member) \
  (::le::load<decltype(Layout::member)>(static_cast<const uint8_t*>(buf) + offsetof(Layout, member)))
#define LE_SET(buf, Layout, member, value) \
  (::le::store<decltype(Layout::member)>(static_cast<uint8_t*>(buf) + offsetof(Layout, member), (value)))
#define LE_PTR(buf, Layout, member) (static_cast<uint8_t*>(buf) + offsetof(Layout, member))
#define LE_CPTR(buf, Layout, member) (static_cast<const uint8_t*>(buf) + offsetof(Layout, member))
