// AMICI_DCHECK(condition): a contract checked where checking is cheap to
// afford, in the Debug, sanitizer and fuzzing builds (AMICI_DCHECKS), and
// compiled out of the release build, where the condition is not even
// evaluated.  A broken contract is a bug in amici, never bad input, so the
// only thing to do is stop at once, where a debugger or the sanitizer's
// report shows the place.
#ifndef AMICI_CORE_DCHECK_H
#define AMICI_CORE_DCHECK_H

#if defined(AMICI_DCHECKS)
#include <cstdio>
#include <cstdlib>

namespace amici::detail {
[[noreturn]] inline void dcheck_failed(const char* condition, const char* file,
                                       int line) {
  std::fprintf(stderr, "%s:%d: AMICI_DCHECK(%s) failed\n", file, line,
               condition);
  std::abort();
}
}  // namespace amici::detail

#define AMICI_DCHECK(condition) \
  ((condition)                  \
       ? static_cast<void>(0)   \
       : ::amici::detail::dcheck_failed(#condition, __FILE__, __LINE__))
#else
// sizeof keeps the condition compiled, so that it cannot rot, but never
// evaluated.
#define AMICI_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif

#endif
