// Builds where the compiler has what the NEON kernel needs: the Advanced
// SIMD intrinsics and, on 32-bit ARM, Linux's word on whether the
// processor has them.
#include <arm_neon.h>

#if defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

int main() {
  const uint8x16_t bytes = vdupq_n_u8(' ');
  const uint8x16_t space = vceqq_u8(bytes, vdupq_n_u8(0));
  const uint8x8_t moved = vtbl1_u8(vget_low_u8(bytes), vget_low_u8(space));
  int result = vget_lane_u8(moved, 0);
#if defined(__arm__)
  result += (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif
  return result;
}
