// Builds where the compiler has what the SSE2 kernel needs: the SSE2
// intrinsics and the run-time check.
#include <emmintrin.h>

int main() {
  const __m128i bytes = _mm_set1_epi8(' ');
  const __m128i space = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
  return _mm_movemask_epi8(space) + __builtin_cpu_supports("sse2");
}
