// The Windows benchmark's yardstick: copies "amici.dat" to standard output
// in binary, 64 KiB at a time, through the C runtime's low-level I/O, as
// plain a copy as a Windows console program makes.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

int main() {
  const int in = _open("amici.dat", _O_RDONLY | _O_BINARY);
  if (in < 0 || _setmode(1, _O_BINARY) < 0) {
    std::perror("amici_binary_copy");
    return 1;
  }
  static char buffer[64 * 1024];
  for (;;) {
    const int got = _read(in, buffer, sizeof buffer);
    if (got < 0) {
      std::perror("amici_binary_copy: read");
      return 1;
    }
    if (got == 0) return 0;
    for (int done = 0; done < got;) {
      const int put =
          _write(1, buffer + done, static_cast<unsigned int>(got - done));
      if (put <= 0) {
        std::perror("amici_binary_copy: write");
        return 1;
      }
      done += put;
    }
  }
}
