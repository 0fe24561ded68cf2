// Builds where the compiler has what the AVX2 kernel needs: the AVX2,
// BMI and POPCNT intrinsics and the run-time checks.
#include <immintrin.h>

int main() {
  const __m256i bytes = _mm256_set1_epi8(' ');
  const __m256i moved = _mm256_shuffle_epi8(bytes, _mm256_setzero_si256());
  const auto mask = static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(moved, bytes)));
  return static_cast<int>(_blsr_u32(mask) + _mm_popcnt_u32(mask)) +
         __builtin_cpu_supports("avx2") + __builtin_cpu_supports("bmi") +
         __builtin_cpu_supports("popcnt");
}
