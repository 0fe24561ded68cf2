// Builds where the compiler has what the SSSE3 kernel needs: the SSE2 and
// SSSE3 intrinsics and the run-time checks.
#include <tmmintrin.h>

int main() {
  const __m128i bytes = _mm_set1_epi8(' ');
  const __m128i moved = _mm_shuffle_epi8(bytes, _mm_setzero_si128());
  return _mm_movemask_epi8(_mm_cmpeq_epi8(moved, bytes)) +
         __builtin_cpu_supports("sse2") + __builtin_cpu_supports("ssse3");
}
