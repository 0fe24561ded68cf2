// Builds where the compiler has what the RISC-V vector kernel needs: the
// ratified RVV 1.0 intrinsics (clang 19; g++ 12 has no riscv_vector.h)
// and Linux's word on whether the processor has them.
#include <riscv_vector.h>
#include <sys/auxv.h>

#include <cstdint>

int main() {
  std::uint8_t bytes[64] = {' '};
  const vuint8m4_t v = __riscv_vle8_v_u8m4(bytes, 64);
  const vbool2_t space = __riscv_vmseq_vx_u8m4_b2(v, ' ', 64);
  __riscv_vse8_v_u8m4(bytes, __riscv_vcompress_vm_u8m4(v, space, 64), 64);
  const vuint8m1_t low = __riscv_vget_v_u8m4_u8m1(v, 0);
  __riscv_vse8_v_u8m1(bytes, __riscv_vrgather_vv_u8m1(low, low, 16), 16);
  return static_cast<int>(__riscv_vcpop_m_b2(space, 64)) + bytes[1] +
         ((getauxval(AT_HWCAP) >> ('V' - 'A')) & 1);
}
