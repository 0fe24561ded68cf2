// The RISC-V vector kernels (RVV 1.0): a step's 64 bytes in one group of
// four registers, the whole of it at VLEN 128, the least that V allows;
// at any longer VLEN the same code runs with vl 64, so the kernel is
// exact at every vector length.  LF steps close up by vcompress.vm, CR LF
// groups go through the table of crlf_groups.h by vrgather.
//
// The vector types are sizeless: they travel by value and live in locals,
// never in a struct, which the stage (stage.h) never asks for.
#include <riscv_vector.h>

#include <cstddef>
#include <cstdint>

#include "core/kernels/crlf_groups.h"
#include "core/kernels/kernel.h"
#include "core/kernels/stage.h"
#include "core/kernels/word_space.h"

namespace amici {
namespace {

using detail::StepMask;
constexpr std::size_t kVl = detail::kStep;

inline const std::uint8_t* bytes_of(const char* at) {
  return reinterpret_cast<const std::uint8_t*>(at);
}
inline std::uint8_t* bytes_of(char* at) {
  return reinterpret_cast<std::uint8_t*>(at);
}

// The CR LF table's source past the group: "\r\n" in bytes 8 to 15.
struct LineEnds {
  std::uint8_t bytes[16];
};
constexpr LineEnds make_line_ends() {
  LineEnds ends{};
  for (std::size_t i = 8; i < 16; i += 2) {
    ends.bytes[i] = '\r';
    ends.bytes[i + 1] = '\n';
  }
  return ends;
}
constexpr LineEnds kLineEnds = make_line_ends();
static_assert(detail::kCrlfReturnAt == 8 && detail::kCrlfNewlineAt == 9);

struct Rvv {
  // Classifying ahead counted 6-10% more instructions a byte (0.397
  // against 0.373 on names at VLEN 128), the second step's registers
  // spilled.
  static constexpr bool classify_ahead(LineEnd /*line_end*/) { return false; }

  using Bytes = vuint8m4_t;
  using Lanes = vbool2_t;

  static Bytes load(const char* at) {
    return __riscv_vle8_v_u8m4(bytes_of(at), kVl);
  }

  static void store(char* put, Bytes v) {
    __riscv_vse8_v_u8m4(bytes_of(put), v, kVl);
  }

  // The run of whitespace bytes by one unsigned compare, and the lone one.
  static Lanes whitespace(Bytes v) {
    constexpr detail::WordSpaceShape shape = detail::kWordSpaceShape;
    const Lanes run =
        __riscv_vmsleu_vx_u8m4_b2(__riscv_vsub_vx_u8m4(v, shape.run_first, kVl),
                                  shape.run_last - shape.run_first, kVl);
    return __riscv_vmor_mm_b2(run, __riscv_vmseq_vx_u8m4_b2(v, shape.lone, kVl),
                              kVl);
  }

  // A mask goes to and from a general register through memory: vsm.v and
  // vlm.v keep the step's element type, where vmv.x.s and vmv.s.x would
  // switch to 64-bit elements and back.  The bits are little-endian, as
  // the processor is.
  static StepMask bits(Lanes lanes) {
    StepMask mask;  // all 8 bytes stored: vl is 64
    __riscv_vsm_v_b2(reinterpret_cast<std::uint8_t*>(&mask), lanes, kVl);
    return mask;
  }

  static bool holds(Bytes v, char c) {
    const Lanes found =
        __riscv_vmseq_vx_u8m4_b2(v, static_cast<std::uint8_t>(c), kVl);
    return __riscv_vfirst_m_b2(found, kVl) >= 0;
  }

  static Bytes select(Lanes lanes, Bytes v, char c) {
    return __riscv_vmerge_vxm_u8m4(v, static_cast<std::uint8_t>(c), lanes, kVl);
  }

  static char* compress(Bytes v, StepMask drop, char* put) {
    const StepMask keep = ~drop;
    const Lanes kept =
        __riscv_vlm_v_b2(reinterpret_cast<const std::uint8_t*>(&keep), kVl);
    __riscv_vse8_v_u8m4(bytes_of(put), __riscv_vcompress_vm_u8m4(v, kept, kVl),
                        kVl);
    return put + __riscv_vcpop_m_b2(kept, kVl);
  }

  // Group g moved down to bytes 0 to 7 over the line ends, then gathered
  // by its table entry; 16 bytes stored, the entry's length kept.  What
  // the entry's bytes past its length gather is never kept.
  template <std::size_t g>
  static char* expand_group(Bytes v, unsigned pattern, char* put) {
    const std::uint8_t* const entry = detail::crlf_entry(pattern);
    const vuint8m4_t ends = __riscv_vle8_v_u8m4(kLineEnds.bytes, 16);
    const vuint8m1_t source = __riscv_vget_v_u8m4_u8m1(
        __riscv_vslidedown_vx_u8m4_tu(ends, v, 8 * g, 8), 0);
    const vuint8m1_t out =
        __riscv_vrgather_vv_u8m1(source, __riscv_vle8_v_u8m1(entry, 16), 16);
    __riscv_vse8_v_u8m1(bytes_of(put), out, 16);
    return put + entry[detail::kCrlfLengthAt];
  }
};

}  // namespace

extern const Kernel rvv_kernel = detail::kernel_of<Rvv, LineEnd::lf>("rvv");
extern const Kernel rvv_crlf_kernel =
    detail::kernel_of<Rvv, LineEnd::crlf>("rvv_crlf");

}  // namespace amici
