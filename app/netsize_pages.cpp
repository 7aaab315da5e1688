// Writes the man page or a shell completion, from the option definitions,
// for the build to install:
//   netsize_pages man|bash|zsh FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "options/option_reference.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: netsize_pages man|bash|zsh FILE\n", stderr);
    return 64;
  }
  const auto commands = netsize::optionReference();
  std::string text;
  if (std::strcmp(argv[1], "man") == 0) {
    text = netsize::renderManPage(commands);
  } else if (std::strcmp(argv[1], "bash") == 0) {
    text = netsize::renderBashCompletion(commands);
  } else if (std::strcmp(argv[1], "zsh") == 0) {
    text = netsize::renderZshCompletion(commands);
  } else {
    std::fprintf(stderr, "netsize_pages: unknown page %s (man, bash or zsh)\n", argv[1]);
    return 64;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "netsize_pages: cannot write %s\n", argv[2]);
    return 74;
  }
  return 0;
}
