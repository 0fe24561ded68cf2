// Linked into amici only in a sanitizer build (-DAMICI_SANITIZE=ON).
//
// Under AddressSanitizer an allocation that cannot be met aborts the
// process unless told otherwise; it must come back as null, as it does
// without the sanitizer, so that running out of memory is reported by
// amici itself.

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the runtime calls
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
