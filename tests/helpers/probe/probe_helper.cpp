// A stand-in helper program for the embedding tests: what it does is chosen
// by its first argument.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (mode == "env") {
    for (char** e = environ; *e; ++e) std::printf("%s\n", *e);
    return 0;
  }
  if (mode == "fail") {
    std::fprintf(stderr, "  could not decode image \n");
    return 1;
  }
  if (mode == "echo") {
    int c;
    while ((c = std::getchar()) != EOF) std::putchar(c);
    return 0;
  }
  if (mode == "spew") {
    std::string block(65536, 'x');
    for (long i = 0, n = std::atol(argv[2]); i < n; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
    return 0;
  }
  if (mode == "hang" || mode.ends_with("/hang")) {
    // Closes its outputs first: the caller must not take that for the end.
    std::fclose(stdout);
    std::fclose(stderr);
    for (;;) pause();
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
